// Russian country names from the web view's locale data.
let names: Intl.DisplayNames | null | undefined;

// Asked for every server of a long list: each code is looked up once.
const known = new Map<string, string>();

export function countryName(code: string | null | undefined): string {
  if (!code) return 'Другое';
  const upper = code.toUpperCase();
  let name = known.get(upper);
  if (name === undefined) {
    name = lookUp(upper);
    known.set(upper, name);
  }
  return name;
}

function lookUp(upper: string): string {
  try {
    if (names === undefined) names = new Intl.DisplayNames(['ru'], { type: 'region' });
    return names?.of(upper) ?? upper;
  } catch {
    return upper;
  }
}
