// HTTP through the host (the page itself may only talk to its allow-listed origins, and the
// host checks the same list before it connects).
//
//   "plugin:http|fetch" {method, url, headers: [[name, value], ...], body: text | null}
//     -> {status, statusText, headers: [[name, value], ...], body: text}
//   rejects with the facility's text when no answer arrived (refused URL, TLS, time-out).
import { facility } from './bridge';

export interface HttpRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body?: string;
}

export interface HttpResponse {
  status: number;
  statusText: string;
  headers: [string, string][];
  body: string;
}

export function httpFetch(req: HttpRequest): Promise<HttpResponse> {
  return facility<HttpResponse>('http', 'fetch', {
    method: req.method,
    url: req.url,
    headers: Object.entries(req.headers),
    body: req.body ?? null,
  });
}
