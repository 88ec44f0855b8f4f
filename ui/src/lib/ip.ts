// The computer's public address as two public lookup services see it.
import { httpFetch } from '../shell';

declare const __VELMORIAN_IP_LOOKUP_1__: string;
declare const __VELMORIAN_IP_LOOKUP_2__: string;
// Build settings, like the host's allow-list that names the same two origins.
export const IP_LOOKUP_ORIGINS: readonly [string, string] = [
  __VELMORIAN_IP_LOOKUP_1__,
  __VELMORIAN_IP_LOOKUP_2__,
];

export interface PublicIp {
  ip: string;
  country: string | null;
}

function readAnswer(body: string): PublicIp | null {
  let doc: unknown;
  try {
    doc = JSON.parse(body);
  } catch {
    return null;
  }
  if (!doc || typeof doc !== 'object') return null;
  const { ip, country_code, country } = doc as Record<string, unknown>;
  if (typeof ip !== 'string') return null;
  const code =
    typeof country_code === 'string' && country_code !== ''
      ? country_code
      : typeof country === 'string' && country.length === 2
        ? country
        : null;
  return { ip, country: code };
}

// The first service that answers with an address wins; nothing when neither does.
export async function lookupPublicIp(): Promise<PublicIp | null> {
  const stamp = Date.now();
  const urls = [`${IP_LOOKUP_ORIGINS[0]}/?_=${stamp}`, `${IP_LOOKUP_ORIGINS[1]}/geoip?_=${stamp}`];
  for (const url of urls) {
    try {
      const res = await httpFetch({ method: 'GET', url, headers: { 'Cache-Control': 'no-cache' } });
      if (res.status < 200 || res.status > 299) continue;
      const answer = readAnswer(res.body);
      if (answer) return answer;
    } catch {
      // the next service
    }
  }
  return null;
}
