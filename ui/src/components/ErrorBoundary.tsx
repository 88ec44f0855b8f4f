import { Component, type ReactNode } from 'react';
import { errorText } from '../lib/errors';

interface State {
  error: unknown;
  failed: boolean;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown) {
    console.error('[ErrorBoundary]', error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div
        className="vm-ambient flex h-full w-full flex-col items-center justify-center gap-3 p-8 text-center"
        role="alert"
      >
        <h1 className="h-title text-[22px]">Что-то пошло не так</h1>
        <p className="max-w-[520px] text-[13px] text-text-secondary">
          {errorText(this.state.error)}
        </p>
        <button
          type="button"
          className="btn-primary mt-2"
          onClick={() => this.setState({ error: null, failed: false })}
        >
          Продолжить
        </button>
      </div>
    );
  }
}
