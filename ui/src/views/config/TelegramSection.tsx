import { useState } from 'react';
import { PairingCard } from '../../components/PairingCard';
import { colors } from '../../theme';
import { Field, filledButton, outlineButton, SecretInput, Section, TextInput } from './controls';
import type { SettingsForm } from './settings';
import type { SaveState, TestResult } from './useConfigForm';

interface TelegramSectionProps {
  form: SettingsForm;
  update: <K extends keyof SettingsForm>(field: K, value: SettingsForm[K]) => void;
  saveState: SaveState;
  testResult: TestResult | null;
  testing: boolean;
  showCard: boolean;
  showRepair: boolean;
  onRepair: () => void;
  onPairingComplete: () => void;
  onPairingCancel: () => void;
  onTest: () => void;
  onSave: () => void;
}

export function saveCaption(saveState: SaveState, idleCaption: string): string {
  if (saveState === 'saving') return 'Saving...';
  if (saveState === 'saved') return 'Saved';
  return idleCaption;
}

function RequiredBadge() {
  return (
    <span
      style={{
        fontSize: 10,
        fontWeight: 700,
        color: colors.error,
        background: `${colors.error}18`,
        border: `1px solid ${colors.error}40`,
        padding: '2px 8px',
        borderRadius: 10,
      }}
    >
      REQUIRED
    </span>
  );
}

function SaveHint() {
  return (
    <div
      style={{
        fontSize: 12,
        color: colors.gold,
        background: `${colors.gold}12`,
        border: `1px solid ${colors.gold}30`,
        borderRadius: 6,
        padding: '8px 12px',
        lineHeight: 1.5,
      }}
    >
      Connection successful — click <strong>Save Configuration</strong> to apply your settings. The service must be
      restarted for changes to take effect.
    </div>
  );
}

export function TelegramSection(props: TelegramSectionProps) {
  const { form, update, saveState, testResult, testing } = props;
  const [tokenShown, setTokenShown] = useState(false);

  return (
    <Section title="Telegram" accent={colors.gold} badge={<RequiredBadge />}>
      {props.showCard && <PairingCard onComplete={props.onPairingComplete} onCancel={props.onPairingCancel} />}
      {props.showRepair && (
        <button type="button" style={outlineButton} onClick={props.onRepair}>
          Re-pair via QR
        </button>
      )}
      <details
        style={{
          background: colors.bgDark,
          border: `1px solid ${colors.border}`,
          borderRadius: 6,
          padding: 8,
          marginTop: 4,
        }}
      >
        <summary style={{ fontSize: 12, color: colors.textSecondary, userSelect: 'none', cursor: 'pointer' }}>
          Or enter manually
        </summary>
        <div style={{ display: 'flex', flexDirection: 'column', gap: 12, marginTop: 12 }}>
          <Field label="Bot Token">
            <SecretInput
              value={form.telegramBotToken}
              onChange={(value) => update('telegramBotToken', value)}
              placeholder="123456789:ABCdefGHIjklMNOpqrsTUVwxyz..."
              shown={tokenShown}
              onToggleShown={() => setTokenShown((shown) => !shown)}
              autoComplete="new-password"
            />
          </Field>
          <Field label="Chat ID">
            {/* Its own column: the field's 4 px label gap would otherwise add to the help's 2 px. */}
            <span style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
              <TextInput
                value={form.telegramChatId}
                onChange={(value) => update('telegramChatId', value)}
                placeholder="Your numeric Telegram user ID"
              />
              <span style={{ fontSize: 11, color: colors.textSecondary }}>
                You must send /start to your bot in Telegram before testing the connection.
              </span>
            </span>
          </Field>
          <Field label="Admin User IDs">
            <TextInput
              value={form.telegramAdminIds}
              onChange={(value) => update('telegramAdminIds', value)}
              placeholder="123456789, 987654321"
            />
          </Field>
          <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
            <button
              type="button"
              style={{ ...outlineButton, alignSelf: 'auto', flexShrink: 0 }}
              disabled={testing}
              onClick={props.onTest}
            >
              {testing ? 'Testing...' : 'Test Connection'}
            </button>
            <button
              type="button"
              style={{ ...filledButton, fontSize: 12, padding: '6px 16px', flexShrink: 0 }}
              disabled={saveState === 'saving'}
              onClick={props.onSave}
            >
              {saveCaption(saveState, 'Save Configuration')}
            </button>
            {testResult && (
              <span style={{ fontSize: 12, color: testResult.success ? colors.success : colors.error }}>
                {testResult.message}
              </span>
            )}
          </div>
          {testResult?.success === true && saveState !== 'saved' && <SaveHint />}
        </div>
      </details>
    </Section>
  );
}
