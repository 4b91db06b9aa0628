import { useCallback, useEffect, useState } from 'react';
import { colors } from '../theme';
import { CheckBox, Field, filledButton, NumberInput, SecretInput, Section, Select } from './config/controls';
import { hookGroupLabels, hookTable, logLevels, modelChoices, type SettingsForm } from './config/settings';
import { saveCaption, TelegramSection } from './config/TelegramSection';
import { useConfigForm } from './config/useConfigForm';

type Update = <K extends keyof SettingsForm>(field: K, value: SettingsForm[K]) => void;

function AiProvidersSection({ form, update }: { form: SettingsForm; update: Update }) {
  const [anthropicShown, setAnthropicShown] = useState(false);
  const [openaiShown, setOpenaiShown] = useState(false);
  return (
    <Section title="AI Providers">
      <Field label="Anthropic API Key">
        <SecretInput
          value={form.anthropicApiKey}
          onChange={(value) => update('anthropicApiKey', value)}
          placeholder="sk-ant-..."
          shown={anthropicShown}
          onToggleShown={() => setAnthropicShown((shown) => !shown)}
        />
      </Field>
      <Field label="OpenAI API Key">
        <SecretInput
          value={form.openaiApiKey}
          onChange={(value) => update('openaiApiKey', value)}
          placeholder="sk-..."
          shown={openaiShown}
          onToggleShown={() => setOpenaiShown((shown) => !shown)}
        />
      </Field>
      <Field label="Claude Model">
        <Select value={form.claudeModel} choices={modelChoices} onChange={(value) => update('claudeModel', value)} />
      </Field>
    </Section>
  );
}

function HooksSection({ form, update }: { form: SettingsForm; update: Update }) {
  return (
    <Section title="Hooks">
      {([1, 2] as const).map((group) => (
        <div key={group} style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
          <div
            style={{
              fontSize: 11,
              fontWeight: 600,
              color: colors.textSecondary,
              textTransform: 'uppercase',
              letterSpacing: 0.4,
              marginTop: 4,
            }}
          >
            {hookGroupLabels[group]}
          </div>
          <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 8 }}>
            {hookTable
              .filter((hook) => hook.group === group)
              .map((hook) => (
                <CheckBox
                  key={hook.field}
                  label={hook.event}
                  checked={form[hook.field]}
                  required={hook.required}
                  onChange={(checked) => update(hook.field, checked)}
                />
              ))}
          </div>
        </div>
      ))}
    </Section>
  );
}

function LoggingSection({ form, update }: { form: SettingsForm; update: Update }) {
  return (
    <Section title="Logging">
      <div style={{ display: 'flex', gap: 16 }}>
        <Field label="Log Level">
          <Select value={form.logLevel} choices={logLevels} onChange={(value) => update('logLevel', value)} />
        </Field>
        <Field label="Max File Size (MB)">
          <NumberInput min={1} max={1000} value={form.logMaxSize} onChange={(value) => update('logMaxSize', value)} />
        </Field>
      </div>
      <CheckBox label="Enable log rotation" checked={form.logRotation} onChange={(checked) => update('logRotation', checked)} />
    </Section>
  );
}

function AdvancedSection({ form, update }: { form: SettingsForm; update: Update }) {
  return (
    <Section title="Advanced">
      <Field label="Approval Timeout (sec)">
        <NumberInput
          min={10}
          max={3600}
          value={form.approvalTimeout}
          onChange={(value) => update('approvalTimeout', value)}
        />
      </Field>
      <CheckBox label="Debug mode" checked={form.debugMode} onChange={(checked) => update('debugMode', checked)} />
    </Section>
  );
}

/** The service's settings in `.env`, start at login, and phone pairing. */
export function ConfigView() {
  const config = useConfigForm();
  const { form, update, saveState, loaded } = config;
  const [showPairing, setShowPairing] = useState(false);
  // After a Cancel on a card that an empty token field put there, the card makes way for the
  // re-pair button instead of standing on as the remains of a cancelled run.
  const [pairingDismissed, setPairingDismissed] = useState(false);
  const tokenEmpty = form.telegramBotToken === '';

  useEffect(() => {
    if (!tokenEmpty) setPairingDismissed(false);
  }, [tokenEmpty]);

  const showCard = showPairing || (loaded && tokenEmpty && !pairingDismissed);
  const showRepair = !showCard && loaded;

  const { absorbPairing, alive, resetToDefaults } = config;
  const handlePairingComplete = useCallback(async () => {
    await absorbPairing();
    if (alive.current) setShowPairing(false);
  }, [absorbPairing, alive]);

  const handlePairingCancel = useCallback(() => {
    setShowPairing(false);
    if (tokenEmpty) setPairingDismissed(true);
  }, [tokenEmpty]);

  const reset = useCallback(() => {
    resetToDefaults();
    setPairingDismissed(false);
  }, [resetToDefaults]);

  const saving = saveState === 'saving';
  return (
    <div style={{ height: '100%', overflowY: 'auto', padding: 20, display: 'flex', flexDirection: 'column', gap: 20 }}>
      <TelegramSection
        form={form}
        update={update}
        saveState={saveState}
        testResult={config.testResult}
        testing={config.testing}
        showCard={showCard}
        showRepair={showRepair}
        onRepair={() => setShowPairing(true)}
        onPairingComplete={() => void handlePairingComplete()}
        onPairingCancel={handlePairingCancel}
        onTest={() => void config.testConnection()}
        onSave={() => void config.saveSettings()}
      />
      <AiProvidersSection form={form} update={update} />
      <HooksSection form={form} update={update} />
      <LoggingSection form={form} update={update} />
      <AdvancedSection form={form} update={update} />
      <Section title="Startup">
        <CheckBox label="Auto-start Tessivane on login" checked={form.autoStart} onChange={config.setAutoStart} />
      </Section>
      <div style={{ display: 'flex', gap: 12, paddingBottom: 20 }}>
        <button
          type="button"
          style={{ ...filledButton, fontSize: 13, padding: '8px 24px' }}
          disabled={saving}
          onClick={() => void config.saveSettings()}
        >
          {saveCaption(saveState, 'Save')}
        </button>
        <button
          type="button"
          style={{
            fontSize: 13,
            fontWeight: 500,
            color: colors.textSecondary,
            border: `1px solid ${colors.border}`,
            padding: '8px 24px',
            borderRadius: 6,
            background: 'transparent',
          }}
          onClick={reset}
        >
          Reset to Defaults
        </button>
        {saveState === 'error' && (
          <span style={{ fontSize: 12, color: colors.error, alignSelf: 'center' }}>Failed to save configuration</span>
        )}
      </div>
    </div>
  );
}

export default ConfigView;
