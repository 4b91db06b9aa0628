import { describe, expect, it } from 'vitest';
import {
  formFromEnv,
  formToEnvEntries,
  settingsDefaults,
  type EnvMap,
  type SettingsForm,
} from './settings';

function formFrom(map: EnvMap): SettingsForm {
  return { ...settingsDefaults, ...formFromEnv(map) };
}

const optionalHooks = [
  'hookPermissionRequest',
  'hookPermissionDenied',
  'hookSessionStart',
  'hookSessionEnd',
  'hookUserPromptSubmit',
  'hookNotification',
  'hookStopFailure',
  'hookTaskCreated',
] as const;

describe('formFromEnv booleans', () => {
  it.each([
    ['true', true],
    ['1', true],
    ['TRUE', false],
    ['True', false],
    ['yes', false],
    [' true', false],
    ['', false],
  ])('LOG_ROTATION=%j reads as %s', (value, expected) => {
    expect(formFromEnv({ LOG_ROTATION: value }).logRotation).toBe(expected);
    expect(formFromEnv({ DEBUG: value }).debugMode).toBe(expected);
  });

  it('leaves missing booleans out so the defaults stay', () => {
    const partial = formFromEnv({});
    expect('logRotation' in partial).toBe(false);
    expect('debugMode' in partial).toBe(false);
    expect(formFrom({}).logRotation).toBe(true);
    expect(formFrom({}).debugMode).toBe(false);
  });
});

describe('formFromEnv texts', () => {
  it('takes values as they stand, empty and unknown ones included', () => {
    const form = formFrom({
      TELEGRAM_BOT_TOKEN: '  123:abc  ',
      TELEGRAM_CHAT_ID: '',
      CLAUDE_MODEL: 'claude-something-else',
      LOG_LEVEL: 'verbose',
      LOG_MAX_SIZE: '5000',
      APPROVAL_BRIDGE_TIMEOUT: '',
      UNRELATED: 'x',
    });
    expect(form.telegramBotToken).toBe('  123:abc  ');
    expect(form.telegramChatId).toBe('');
    expect(form.claudeModel).toBe('claude-something-else');
    expect(form.logLevel).toBe('verbose');
    expect(form.logMaxSize).toBe('5000');
    expect(form.approvalTimeout).toBe('');
  });

  it('never touches the start-at-login flag', () => {
    expect('autoStart' in formFromEnv({ AUTO_START: 'true' })).toBe(false);
  });
});

describe('formFromEnv HOOK_EVENTS', () => {
  it.each([
    ['missing', undefined],
    ['empty', ''],
    ['blank', '  \t '],
  ])('%s keeps the optional flags out of the result', (_name, value) => {
    const map: EnvMap = value === undefined ? {} : { HOOK_EVENTS: value };
    const partial = formFromEnv(map);
    for (const hook of optionalHooks) expect(hook in partial).toBe(false);
    expect(partial.hookPreToolUse).toBe(true);
    expect(partial.hookStop).toBe(true);
  });

  it('matches names without regard to case or surrounding blanks', () => {
    const form = formFrom({ HOOK_EVENTS: ' permissionrequest ,SESSIONSTART,Bogus' });
    expect(form.hookPermissionRequest).toBe(true);
    expect(form.hookSessionStart).toBe(true);
    for (const hook of optionalHooks.filter(
      (h) => h !== 'hookPermissionRequest' && h !== 'hookSessionStart',
    )) {
      expect(form[hook]).toBe(false);
    }
    expect(formToEnvEntries(form).HOOK_EVENTS).toBe('PreToolUse,PermissionRequest,Stop,SessionStart');
  });

  it('turns every optional hook off when only a required one is listed', () => {
    const form = formFrom({ HOOK_EVENTS: 'Stop' });
    for (const hook of optionalHooks) expect(form[hook]).toBe(false);
    expect(formToEnvEntries(form).HOOK_EVENTS).toBe('PreToolUse,Stop');
  });

  it('keeps the current optional flags when laid over an edited form', () => {
    const edited: SettingsForm = { ...settingsDefaults, hookTaskCreated: true, hookNotification: false };
    const merged = { ...edited, ...formFromEnv({ TELEGRAM_BOT_TOKEN: '1:a' }) };
    expect(merged.hookTaskCreated).toBe(true);
    expect(merged.hookNotification).toBe(false);
  });
});

describe('formToEnvEntries', () => {
  it('writes all twelve keys in order for the defaults', () => {
    const entries = formToEnvEntries({ ...settingsDefaults });
    expect(Object.entries(entries)).toEqual([
      ['TELEGRAM_BOT_TOKEN', ''],
      ['TELEGRAM_CHAT_ID', ''],
      ['TELEGRAM_ALLOWED_USERS', ''],
      ['ANTHROPIC_API_KEY', ''],
      ['OPENAI_API_KEY', ''],
      ['CLAUDE_MODEL', 'claude-sonnet-4-5'],
      ['LOG_LEVEL', 'info'],
      ['LOG_MAX_SIZE', '10'],
      ['LOG_ROTATION', 'true'],
      ['DEBUG', 'false'],
      ['APPROVAL_BRIDGE_TIMEOUT', '120'],
      ['HOOK_EVENTS', 'PreToolUse,PermissionRequest,Stop,SessionStart,SessionEnd,UserPromptSubmit,Notification'],
    ]);
  });

  it.each([
    [
      'every optional hook on',
      {
        hookPermissionDenied: true,
        hookStopFailure: true,
        hookTaskCreated: true,
      },
      'PreToolUse,PermissionRequest,Stop,PermissionDenied,SessionStart,SessionEnd,UserPromptSubmit,Notification,StopFailure,TaskCreated',
    ],
    [
      'every hook off, the required ones included',
      {
        hookPreToolUse: false,
        hookPermissionRequest: false,
        hookStop: false,
        hookSessionStart: false,
        hookSessionEnd: false,
        hookUserPromptSubmit: false,
        hookNotification: false,
      },
      'PreToolUse,Stop',
    ],
  ])('hook list with %s', (_name, hooks, expected) => {
    expect(formToEnvEntries({ ...settingsDefaults, ...hooks }).HOOK_EVENTS).toBe(expected);
  });

  it('sends texts untrimmed and numbers as typed', () => {
    const entries = formToEnvEntries({
      ...settingsDefaults,
      telegramChatId: ' 42 ',
      telegramAdminIds: '1, 2',
      logMaxSize: '',
      approvalTimeout: '99999',
      debugMode: true,
      logRotation: false,
    });
    expect(entries.TELEGRAM_CHAT_ID).toBe(' 42 ');
    expect(entries.TELEGRAM_ALLOWED_USERS).toBe('1, 2');
    expect(entries.LOG_MAX_SIZE).toBe('');
    expect(entries.APPROVAL_BRIDGE_TIMEOUT).toBe('99999');
    expect(entries.DEBUG).toBe('true');
    expect(entries.LOG_ROTATION).toBe('false');
  });

  it('round-trips a file through the form', () => {
    const file: EnvMap = {
      TELEGRAM_BOT_TOKEN: '123:abc',
      LOG_ROTATION: '1',
      CLAUDE_MODEL: 'not-in-the-list',
      HOOK_EVENTS: 'taskcreated',
    };
    const entries = formToEnvEntries(formFrom(file));
    expect(entries.TELEGRAM_BOT_TOKEN).toBe('123:abc');
    expect(entries.LOG_ROTATION).toBe('true');
    expect(entries.CLAUDE_MODEL).toBe('not-in-the-list');
    expect(entries.HOOK_EVENTS).toBe('PreToolUse,Stop,TaskCreated');
  });
});
