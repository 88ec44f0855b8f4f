import type { ReactNode } from 'react';
import { ArrowLeft } from 'lucide-react';

export interface PageHeaderProps {
  title: string;
  subtitle?: string;
  onBack?: () => void;
  right?: ReactNode;
}

export function PageHeader({ title, subtitle, onBack, right }: PageHeaderProps) {
  return (
    <div className="flex min-h-[52px] items-center gap-3 px-[18px] pt-[14px] pb-[6px]">
      {onBack && (
        <button
          type="button"
          aria-label="Назад"
          onClick={onBack}
          className="flex h-8 w-8 flex-none items-center justify-center rounded-[10px] text-text-secondary hover:bg-white/5 hover:text-text-primary"
        >
          <ArrowLeft size={16} />
        </button>
      )}
      <div className="min-w-0 flex-1">
        <h1 className="text-[20px] font-bold">{title}</h1>
        {subtitle && <div className="truncate text-[12px] text-text-tertiary">{subtitle}</div>}
      </div>
      {right}
    </div>
  );
}

export function NarrowPage({ children }: { children: ReactNode }) {
  return (
    <div className="px-5 py-6">
      <div className="mx-auto w-full max-w-[620px]">{children}</div>
    </div>
  );
}
