import { Globe } from 'lucide-react';

// The flag pictures ship with the page as files of their own (one per two-letter region code);
// only their addresses live in the script, each under its file's own name ("de.svg"): keyed by
// the whole path from here, the table was 12 KB more of the first script to read.
const files = import.meta.glob<string>('./[a-z][a-z].svg', {
  base: '../../node_modules/flag-icons/flags/4x3/',
  eager: true,
  query: '?url',
  import: 'default',
});

const FLAGS: Record<string, string> = {};
for (const [path, url] of Object.entries(files)) {
  const m = /^\.\/([a-z]{2})\.svg$/.exec(path);
  if (m) FLAGS[m[1].toUpperCase()] = url;
}

export const flagUrl = (code: string | null | undefined): string | undefined =>
  code ? FLAGS[code.toUpperCase()] : undefined;

export function CountryFlag({ code, size = 22 }: { code?: string | null; size?: number }) {
  const url = flagUrl(code);
  const box = { width: size, height: Math.round((size * 2) / 3) };
  if (!url) {
    return (
      <span
        className="inline-flex flex-none items-center justify-center"
        style={box}
        data-flag="globe"
      >
        <Globe size={Math.max(size - 4, 1)} className="text-text-tertiary" aria-hidden />
      </span>
    );
  }
  return (
    <img
      src={url}
      alt=""
      draggable={false}
      className="inline-block flex-none object-cover"
      style={{ ...box, borderRadius: 4, boxShadow: '0 0 0 1px rgba(0,0,0,0.35)' }}
      data-flag={code!.toUpperCase()}
    />
  );
}
