import { BootSpinner } from '../components/Spinner';

export function AppRoot() {
  return <BootSpinner />;
}
