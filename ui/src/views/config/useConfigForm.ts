import { useCallback, useEffect, useRef, useState } from 'react';
import { waitForPairingSaved } from '../../components/pairing/waitForPairingSaved';
import { invoke } from '../../lib/bridge';
import { errorText } from '../../lib/format';
import { formFromEnv, formToEnvEntries, settingsDefaults, type EnvMap, type SettingsForm } from './settings';

export type SaveState = 'idle' | 'saving' | 'saved' | 'error';

export interface TestResult {
  success: boolean;
  message: string;
}

interface TelegramTestResult {
  success?: boolean;
  bot_name?: string | null;
  message?: string;
}

export function useConfigForm() {
  const [form, setForm] = useState<SettingsForm>(() => ({ ...settingsDefaults }));
  const [saveState, setSaveState] = useState<SaveState>('idle');
  const [testResult, setTestResult] = useState<TestResult | null>(null);
  const [testing, setTesting] = useState(false);
  const [loaded, setLoaded] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const open = async () => {
      let next: SettingsForm = { ...settingsDefaults };
      try {
        next = { ...next, ...formFromEnv((await invoke<EnvMap>('read_env_file')) ?? {}) };
      } catch {
        // The defaults stand in for an unreadable file.
      }
      try {
        next.autoStart = (await invoke<boolean>('get_auto_start')) === true;
      } catch {
        // Start at login is shown off when it cannot be read.
      }
      if (!alive.current) return;
      setForm(next);
      if (next.telegramBotToken !== '') setSaveState('saved');
      setLoaded(true);
    };
    void open();
    return () => {
      alive.current = false;
    };
  }, []);

  const update = useCallback(<K extends keyof SettingsForm>(field: K, value: SettingsForm[K]) => {
    setForm((previous) => ({ ...previous, [field]: value }));
    setSaveState('idle');
  }, []);

  const setAutoStart = useCallback(
    (enabled: boolean) => {
      update('autoStart', enabled);
      invoke('set_auto_start', { enabled }).catch(() => undefined);
    },
    [update],
  );

  // Sends the form as it stands when the button is pressed; later edits are not part of it.
  const saveSettings = useCallback(async () => {
    setSaveState('saving');
    try {
      await invoke('write_env_file', { entries: formToEnvEntries(form) });
      await invoke('set_auto_start', { enabled: form.autoStart });
      if (alive.current) setSaveState('saved');
    } catch {
      if (alive.current) setSaveState('error');
    }
  }, [form]);

  const resetToDefaults = useCallback(() => {
    setForm({ ...settingsDefaults });
    setSaveState('idle');
    setTestResult(null);
  }, []);

  const testConnection = useCallback(async () => {
    if (form.telegramBotToken === '') {
      setTestResult({ success: false, message: 'Bot token is required' });
      return;
    }
    setTesting(true);
    setTestResult(null);
    try {
      const answer = await invoke<TelegramTestResult>('test_telegram_connection', {
        botToken: form.telegramBotToken,
        chatId: form.telegramChatId,
      });
      if (alive.current) setTestResult({ success: answer?.success === true, message: String(answer?.message ?? '') });
    } catch (failure) {
      if (alive.current) setTestResult({ success: false, message: errorText(failure) });
    } finally {
      if (alive.current) setTesting(false);
    }
  }, [form.telegramBotToken, form.telegramChatId]);

  // Brings in what the pairing wrote, over unsaved edits, once the backend has written it.
  const absorbPairing = useCallback(async () => {
    await waitForPairingSaved(() => alive.current);
    if (!alive.current) return;
    try {
      const partial = formFromEnv((await invoke<EnvMap>('read_env_file')) ?? {});
      if (alive.current) setForm((previous) => ({ ...previous, ...partial }));
    } catch {
      // The form stays as it is.
    }
    await invoke('start_service').catch(() => undefined);
  }, []);

  return {
    form,
    saveState,
    testResult,
    testing,
    loaded,
    alive,
    update,
    setAutoStart,
    saveSettings,
    resetToDefaults,
    testConnection,
    absorbPairing,
  };
}
