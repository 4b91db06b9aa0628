import { useEffect, useState } from 'react';
import { getAppVersion } from './bridge';

/** The application's version text, empty until the shell has answered (or if it fails). */
export function useAppVersion(): string {
  const [version, setVersion] = useState('');
  useEffect(() => {
    let alive = true;
    getAppVersion()
      .then((text) => alive && setVersion(String(text ?? '')))
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);
  return version;
}
