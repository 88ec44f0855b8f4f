import { d } from './d';
export const t = d;
