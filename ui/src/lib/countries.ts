// Russian country names from the web view's locale data.
let names: Intl.DisplayNames | null | undefined;

export function countryName(code: string | null | undefined): string {
  if (!code) return 'Другое';
  const upper = code.toUpperCase();
  try {
    if (names === undefined) names = new Intl.DisplayNames(['ru'], { type: 'region' });
    return names?.of(upper) ?? upper;
  } catch {
    return upper;
  }
}
