// "plugin:os|platform" {} -> "linux", "windows", ...
import { facility } from './bridge';

// The operating system's platform name ("windows", "linux", ...).
export const osPlatform = () => facility<string>('os', 'platform');
