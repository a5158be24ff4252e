import { useEffect, useReducer } from "react";

/**
 * The time now, for a view whose answer depends on the clock: while
 * `ticking`, the view renders again every second, so what it shows and
 * allows follows the time (a chosen time that is no longer far enough ahead
 * disables the button that would send it).
 */
export function useNow(ticking: boolean): number {
  const [, tick] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (!ticking) return;
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [ticking]);
  return Date.now();
}
