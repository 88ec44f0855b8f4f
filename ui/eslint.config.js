// Lint rules for the front end: the recommended JavaScript and TypeScript rules, and React's
// hooks rules (a missing effect dependency is how a screen ends up re-running a download in a loop).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// Per folder of src/, the folders above it: static imports and re-exports from them are refused,
// and so are import() calls outside the tests (tests may load any module on a fresh bridge).
function layers(above) {
  return Object.entries(above).flatMap(([folder, higher]) => {
    const upward = `^(\\.\\./)+(${higher.join('|')})(/|$)`;
    const message = `${folder}/ is below ${higher.join(', ')}: it must not import from them.`;
    const files = [`src/${folder}/**/*.{ts,tsx}`];
    return [
      {
        files,
        rules: { 'no-restricted-imports': ['error', { patterns: [{ regex: upward, message }] }] },
      },
      {
        files,
        ignores: ['**/*.test.{ts,tsx}'],
        rules: {
          'no-restricted-syntax': [
            'error',
            {
              selector: `ImportExpression > Literal[value=/${upward.replaceAll('/', '\\/')}/]`,
              message,
            },
          ],
        },
      },
    ];
  });
}

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx,js,mjs}'],
    languageOptions: { globals: { ...globals.browser } },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  // Layers, lowest first: shell/ (the host bridge), backend/, lib/, stores/, components/, pages/,
  // app/. A module imports only from its own layer or those below it.
  ...layers({
    shell: ['backend', 'lib', 'stores', 'components', 'pages', 'app'],
    backend: ['lib', 'stores', 'components', 'pages', 'app'],
    lib: ['stores', 'components', 'pages', 'app'],
    stores: ['components', 'pages', 'app'],
    components: ['pages', 'app'],
    pages: ['app'],
  }),
  {
    files: ['scripts/**/*.mjs', 'test/**/*.{ts,mjs}', 'vite.config.ts'],
    languageOptions: { globals: { ...globals.node } },
  },
  {
    // Tests reach into the bridge double and page internals with loosely typed values.
    files: ['**/*.test.{ts,tsx}', 'test/**/*.{ts,js,mjs}'],
    rules: { '@typescript-eslint/no-explicit-any': 'off' },
  },
);
