// A subscription of `count` servers over twelve countries, as the cached list of the settings
// file holds it: round-robin over the countries, so each group holds count / 12 servers, with a
// measured ping on every server. Deterministic; for the browser tests and the benchmarks.
export const COUNTRIES = [
  ['DE', 'Frankfurt'],
  ['NL', 'Amsterdam'],
  ['GB', 'London'],
  ['US', 'New York'],
  ['SG', 'Singapore'],
  ['JP', 'Tokyo'],
  ['CA', 'Toronto'],
  ['FR', 'Paris'],
  ['PL', 'Warsaw'],
  ['SE', 'Stockholm'],
  ['FI', 'Helsinki'],
  ['CH', 'Zurich'],
];

export function manyServers(count) {
  const list = [];
  for (let i = 0; i < count; i++) {
    const [country, town] = COUNTRIES[i % COUNTRIES.length];
    const city = `${town} ${Math.floor(i / COUNTRIES.length) + 1}`;
    const host = `s${i}.${country.toLowerCase()}.example`;
    const name = `${country} - ${city}`;
    list.push({
      id: `${host}:443#${name}`,
      host,
      port: 443,
      uuid: 'u',
      rawUrl: `vless://u@${host}:443#${encodeURIComponent(name)}`,
      label: city,
      country,
      city,
      flagEmoji: '🌐',
      security: 'reality',
      transport: 'tcp',
      pingMs: 10 + ((i * 37) % 290),
    });
  }
  return list;
}

// The share-link document of the same servers (plain lines), for a subscription host.
export const manyServerLinks = (count) =>
  manyServers(count)
    .map((s) => s.rawUrl)
    .join('\n');
