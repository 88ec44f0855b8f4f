// "A newer request supersedes this one." A line of requests hands each request a ticket when it
// starts; the ticket stays current until a later request of the same line starts, or until
// something else makes every request under way stale (`supersede`: a removal the answers under
// way do not know of, a session the user chose). A request applies its answer only while its
// ticket is current, so whatever order the answers arrive in, the latest request decides.
export interface Ticket {
  readonly current: boolean;
}

export interface RequestLine {
  begin(): Ticket;
  supersede(): void;
}

export function requestLine(): RequestLine {
  let latest = 0;
  return {
    begin() {
      const mine = ++latest;
      return {
        get current() {
          return latest === mine;
        },
      };
    },
    supersede() {
      latest++;
    },
  };
}
