import { avatarLetter } from '../lib/frame-texts';
import type { ApiUser } from '../lib/api';

// The account's letter on the accent gradient (the sidebar's card, the account screen).
export function Avatar({
  user,
  email,
  className,
  testId,
}: {
  user: ApiUser | undefined;
  email: string | null;
  className: string;
  testId: string;
}) {
  return (
    <div
      className={`flex flex-none items-center justify-center rounded-full text-accent-ink ${className}`}
      style={{ background: 'linear-gradient(180deg, var(--accent), var(--accent-2))' }}
      data-testid={testId}
    >
      {avatarLetter(user, email)}
    </div>
  );
}
