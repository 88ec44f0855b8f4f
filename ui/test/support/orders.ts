// Model-based tests over interleavings: fast-check's scheduler picks the order in which the
// answers and the steps arrive. A fixed seed keeps a run repeatable; on failure fast-check prints
// the seed and the path of the counterexample.
import fc from 'fast-check';

export const ORDER_SEED = 2804;
export const ORDER_RUNS = 300;

export function inEveryOrder<T>(
  steps: fc.Arbitrary<T[]>,
  run: (s: fc.Scheduler, steps: T[]) => Promise<void>,
): Promise<void> {
  return fc.assert(fc.asyncProperty(fc.scheduler(), steps, run), {
    seed: ORDER_SEED,
    numRuns: ORDER_RUNS,
  });
}
