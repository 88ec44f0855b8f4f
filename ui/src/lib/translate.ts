// The interface's two languages and the translation function every text takes.
export type Lang = 'ru' | 'en';

export type Translate = (ru: string, en: string) => string;

export const translate =
  (lang: Lang): Translate =>
  (ru, en) =>
    lang === 'en' ? en : ru;
