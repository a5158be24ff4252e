import { useCallback, useState } from "react";
import { errorText } from "../lib/errors";

/**
 * The one operation a dialog runs at a time: `working` while it runs, and
 * its failure as the dialog's red line. `run` answers the operation's value,
 * or undefined when it failed.
 */
export function useAction() {
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = useCallback(async <T,>(op: () => Promise<T>): Promise<T | undefined> => {
    setWorking(true);
    setError(null);
    try {
      return await op();
    } catch (err) {
      setError(errorText(err));
      return undefined;
    } finally {
      setWorking(false);
    }
  }, []);
  return { working, error, setError, run };
}
