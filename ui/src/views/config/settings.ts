// The service's settings as the Configuration view edits them, and their mapping to `.env`.

export interface SettingsForm {
  telegramBotToken: string;
  telegramChatId: string;
  telegramAdminIds: string;
  anthropicApiKey: string;
  openaiApiKey: string;
  claudeModel: string;
  hookPreToolUse: boolean;
  hookPermissionRequest: boolean;
  hookStop: boolean;
  hookPermissionDenied: boolean;
  hookSessionStart: boolean;
  hookSessionEnd: boolean;
  hookUserPromptSubmit: boolean;
  hookNotification: boolean;
  hookStopFailure: boolean;
  hookTaskCreated: boolean;
  logLevel: string;
  logRotation: boolean;
  // Numbers stay the text the user typed; the service parses them.
  logMaxSize: string;
  debugMode: boolean;
  approvalTimeout: string;
  autoStart: boolean;
}

export type EnvMap = Record<string, string>;

export const settingsDefaults: Readonly<SettingsForm> = Object.freeze({
  telegramBotToken: '',
  telegramChatId: '',
  telegramAdminIds: '',
  anthropicApiKey: '',
  openaiApiKey: '',
  claudeModel: 'claude-sonnet-4-5',
  hookPreToolUse: true,
  hookPermissionRequest: true,
  hookStop: true,
  hookPermissionDenied: false,
  hookSessionStart: true,
  hookSessionEnd: true,
  hookUserPromptSubmit: true,
  hookNotification: true,
  hookStopFailure: false,
  hookTaskCreated: false,
  logLevel: 'info',
  logRotation: true,
  logMaxSize: '10',
  debugMode: false,
  approvalTimeout: '120',
  autoStart: false,
});

type TextField = {
  [K in keyof SettingsForm]: SettingsForm[K] extends string ? K : never;
}[keyof SettingsForm];
type BoolField = {
  [K in keyof SettingsForm]: SettingsForm[K] extends boolean ? K : never;
}[keyof SettingsForm];

export type EnvKeyField =
  | { key: string; field: TextField; kind: 'text' }
  | { key: string; field: BoolField; kind: 'bool' };

export const envKeyFields: readonly EnvKeyField[] = [
  { key: 'TELEGRAM_BOT_TOKEN', field: 'telegramBotToken', kind: 'text' },
  { key: 'TELEGRAM_CHAT_ID', field: 'telegramChatId', kind: 'text' },
  { key: 'TELEGRAM_ALLOWED_USERS', field: 'telegramAdminIds', kind: 'text' },
  { key: 'ANTHROPIC_API_KEY', field: 'anthropicApiKey', kind: 'text' },
  { key: 'OPENAI_API_KEY', field: 'openaiApiKey', kind: 'text' },
  { key: 'CLAUDE_MODEL', field: 'claudeModel', kind: 'text' },
  { key: 'LOG_LEVEL', field: 'logLevel', kind: 'text' },
  { key: 'LOG_MAX_SIZE', field: 'logMaxSize', kind: 'text' },
  { key: 'LOG_ROTATION', field: 'logRotation', kind: 'bool' },
  { key: 'DEBUG', field: 'debugMode', kind: 'bool' },
  { key: 'APPROVAL_BRIDGE_TIMEOUT', field: 'approvalTimeout', kind: 'text' },
];

export type HookField = Extract<BoolField, `hook${string}`>;

export interface HookDef {
  field: HookField;
  event: string;
  group: 1 | 2;
  required: boolean;
}

// Order matters twice: it is the on-screen order and the order written to HOOK_EVENTS.
export const hookTable: readonly HookDef[] = [
  { field: 'hookPreToolUse', event: 'PreToolUse', group: 1, required: true },
  { field: 'hookPermissionRequest', event: 'PermissionRequest', group: 1, required: false },
  { field: 'hookStop', event: 'Stop', group: 1, required: true },
  { field: 'hookPermissionDenied', event: 'PermissionDenied', group: 1, required: false },
  { field: 'hookSessionStart', event: 'SessionStart', group: 2, required: false },
  { field: 'hookSessionEnd', event: 'SessionEnd', group: 2, required: false },
  { field: 'hookUserPromptSubmit', event: 'UserPromptSubmit', group: 2, required: false },
  { field: 'hookNotification', event: 'Notification', group: 2, required: false },
  { field: 'hookStopFailure', event: 'StopFailure', group: 2, required: false },
  { field: 'hookTaskCreated', event: 'TaskCreated', group: 2, required: false },
];

export const hookGroupLabels: Record<1 | 2, string> = {
  1: 'Critical · approval bridge',
  2: 'Info · ember / activity',
};

export interface Choice {
  value: string;
  label: string;
}

export const modelChoices: readonly Choice[] = [
  { value: 'claude-sonnet-4-5', label: 'Claude Sonnet 4.5' },
  { value: 'claude-opus-4-6', label: 'Claude Opus 4.6' },
  { value: 'claude-haiku-4-5', label: 'Claude Haiku 4.5' },
];

export const logLevels: readonly Choice[] = [
  { value: 'debug', label: 'Debug' },
  { value: 'info', label: 'Info' },
  { value: 'warn', label: 'Warn' },
  { value: 'error', label: 'Error' },
];

export function envBoolean(value: string): boolean {
  return value === 'true' || value === '1';
}

function has(map: EnvMap, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(map, key) && typeof map[key] === 'string';
}

// A partial form: only the fields that the file speaks for, so that laying it over a form
// keeps every value the file is silent about.
export function formFromEnv(map: EnvMap): Partial<SettingsForm> {
  const result: Partial<SettingsForm> = {};
  const set = result as Record<string, string | boolean>;
  for (const entry of envKeyFields) {
    if (!has(map, entry.key)) continue;
    const value = map[entry.key];
    set[entry.field] = entry.kind === 'bool' ? envBoolean(value) : value;
  }
  for (const hook of hookTable) {
    if (hook.required) set[hook.field] = true;
  }
  const listed = has(map, 'HOOK_EVENTS') ? map.HOOK_EVENTS : '';
  if (listed.trim() !== '') {
    const names = new Set(listed.split(',').map((piece) => piece.trim().toLowerCase()));
    for (const hook of hookTable) {
      if (!hook.required) set[hook.field] = names.has(hook.event.toLowerCase());
    }
  }
  return result;
}

export function hookEventsText(form: SettingsForm): string {
  return hookTable
    .filter((hook) => hook.required || form[hook.field])
    .map((hook) => hook.event)
    .join(',');
}

// Always all twelve keys, in this order, so a save leaves the file complete.
export function formToEnvEntries(form: SettingsForm): EnvMap {
  return {
    TELEGRAM_BOT_TOKEN: form.telegramBotToken,
    TELEGRAM_CHAT_ID: form.telegramChatId,
    TELEGRAM_ALLOWED_USERS: form.telegramAdminIds,
    ANTHROPIC_API_KEY: form.anthropicApiKey,
    OPENAI_API_KEY: form.openaiApiKey,
    CLAUDE_MODEL: form.claudeModel,
    LOG_LEVEL: form.logLevel,
    LOG_MAX_SIZE: form.logMaxSize,
    LOG_ROTATION: form.logRotation ? 'true' : 'false',
    DEBUG: form.debugMode ? 'true' : 'false',
    APPROVAL_BRIDGE_TIMEOUT: form.approvalTimeout,
    HOOK_EVENTS: hookEventsText(form),
  };
}
