import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { deferred, installFakeBridge } from '../components/pairing/fakeBridge';
import { ConfigView } from './ConfigView';

type Env = Record<string, string>;

function backend(env: Env | (() => Env), overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  return installFakeBridge({
    read_env_file: () => (typeof env === 'function' ? env() : env),
    get_auto_start: () => true,
    write_env_file: () => null,
    set_auto_start: () => null,
    start_service: () => ({ running: true }),
    check_firewall_rule: () => true,
    get_pairing_status: () => ({ state: 'idle' }),
    cancel_pairing: () => null,
    start_pairing: () => ({ qr_svg: '<svg/>', lan_url: 'http://10.0.0.2:5000/pair?s=00', candidate_count: 1 }),
    test_telegram_connection: () => ({ success: true, bot_name: 'b', message: 'Connection successful — test message sent.' }),
    ...overrides,
  });
}

const input = (label: RegExp) => screen.getByLabelText(label) as HTMLInputElement;
// The action row's button; in the "saving" and "saved" states both save buttons read alike.
const saveButton = () => screen.getAllByText(/^(Save|Saving\.\.\.|Saved)$/).at(-1) as HTMLButtonElement;
const openedWithToken = { TELEGRAM_BOT_TOKEN: '123:abc', CLAUDE_MODEL: 'claude-opus-4-6', LOG_ROTATION: '1' };

async function openView() {
  render(<ConfigView />);
  // Both opening reads are over once either the card or the re-pair button stands.
  await waitFor(() => expect(screen.queryByText('Re-pair via QR') ?? screen.queryByText('Starting pairing…')).not.toBeNull());
}

describe('ConfigView opening', () => {
  it('reads .env then start at login, and pairs at once when there is no token', async () => {
    const bridge = backend({});
    await openView();
    expect(bridge.commands().slice(0, 2)).toEqual(['read_env_file', 'get_auto_start']);
    expect(screen.getByText('Save Configuration')).toBeTruthy();
    expect(saveButton().textContent).toBe('Save');
    expect(input(/^Auto-start Tessivane on login/).checked).toBe(true);
    expect(input(/^Max File Size/).value).toBe('10');
    await waitFor(() => expect(bridge.commands()).toContain('start_pairing'));
  });

  it('shows a configured file as saved, with the re-pair button instead of the card', async () => {
    const bridge = backend(openedWithToken, { get_auto_start: () => Promise.reject('Failed to open registry key: x') });
    await openView();
    expect(saveButton().textContent).toBe('Saved');
    expect(screen.getByText('Re-pair via QR')).toBeTruthy();
    expect(input(/^Bot Token/).value).toBe('123:abc');
    expect(input(/^Bot Token/).type).toBe('password');
    expect(input(/^Auto-start/).checked).toBe(false);
    expect(input(/^Enable log rotation/).checked).toBe(true);
    expect(bridge.commands()).not.toContain('start_pairing');

    fireEvent.click(screen.getByText('Re-pair via QR'));
    await waitFor(() => expect(bridge.commands()).toContain('start_pairing'));
    expect(screen.queryByText('Re-pair via QR')).toBeNull();
  });

  it('keeps the required hooks ticked and locked', async () => {
    backend({ HOOK_EVENTS: 'Notification' });
    await openView();
    for (const name of [/^PreToolUse/, /^Stop(?!Failure)/]) {
      expect(input(name).checked).toBe(true);
      expect(input(name).disabled).toBe(true);
    }
    expect(input(/^Notification/).checked).toBe(true);
    expect(input(/^SessionStart/).checked).toBe(false);
  });
});

describe('ConfigView save', () => {
  it('writes all twelve keys of the form as it is, then start at login', async () => {
    const bridge = backend(openedWithToken);
    await openView();
    fireEvent.change(input(/^Chat ID/), { target: { value: ' 42 ' } });
    fireEvent.click(input(/^SessionEnd/));
    expect(saveButton().textContent).toBe('Save');
    fireEvent.click(saveButton());
    await screen.findAllByText('Saved');

    const write = bridge.calls.find((c) => c.cmd === 'write_env_file');
    expect(Object.keys(write?.args.entries as Env)).toHaveLength(12);
    expect(write?.args.entries).toMatchObject({
      TELEGRAM_BOT_TOKEN: '123:abc',
      TELEGRAM_CHAT_ID: ' 42 ',
      CLAUDE_MODEL: 'claude-opus-4-6',
      LOG_ROTATION: 'true',
      HOOK_EVENTS: 'PreToolUse,PermissionRequest,Stop,SessionStart,UserPromptSubmit,Notification',
    });
    expect(bridge.commands().slice(-2)).toEqual(['write_env_file', 'set_auto_start']);
    expect(bridge.calls.at(-1)?.args).toEqual({ enabled: true });
  });

  it.each([
    ['the file write', { write_env_file: () => Promise.reject('Failed to rename .env.tmp to .env: busy') }, ['write_env_file']],
    ['start at login', { set_auto_start: () => Promise.reject('Failed to set registry value: x') }, ['write_env_file', 'set_auto_start']],
  ])('reports a failure of %s', async (_name, overrides, sent) => {
    const bridge = backend(openedWithToken, overrides);
    await openView();
    fireEvent.click(saveButton());
    await screen.findByText('Failed to save configuration');
    expect(bridge.commands().slice(2)).toEqual(sent);
    expect(saveButton().textContent).toBe('Save');
    expect(input(/^Bot Token/).value).toBe('123:abc');
  });

  it('disables both save buttons while a save runs', async () => {
    const write = deferred<unknown>();
    backend(openedWithToken, { write_env_file: () => write.promise });
    await openView();
    fireEvent.click(saveButton());
    const busy = screen.getAllByText('Saving...') as HTMLButtonElement[];
    expect(busy).toHaveLength(2);
    expect(busy.every((button) => button.disabled)).toBe(true);
    await act(async () => write.resolve(null));
    expect(screen.getAllByText('Saved')).toHaveLength(2);
  });

  it('resets the form to the defaults without writing, and shows the card', async () => {
    const bridge = backend(openedWithToken);
    await openView();
    fireEvent.click(screen.getByText('Reset to Defaults'));
    expect(input(/^Bot Token/).value).toBe('');
    expect(input(/^Auto-start/).checked).toBe(false);
    expect(saveButton().textContent).toBe('Save');
    await waitFor(() => expect(bridge.commands()).toContain('start_pairing'));
    expect(bridge.commands()).not.toContain('write_env_file');
    expect(bridge.commands()).not.toContain('set_auto_start');
  });

  it('refuses in both number fields only what no number holds, typed, pasted or dropped', async () => {
    backend(openedWithToken);
    await openView();
    // A paste or a drop carries its text in the event's data transfer, not in its data.
    const edit = (inputType: string, text: string | null) => {
      const carried = inputType === 'insertFromPaste' || inputType === 'insertFromDrop';
      const event = new InputEvent('beforeinput', { inputType, data: carried ? null : text, cancelable: true });
      if (carried) Object.defineProperty(event, 'dataTransfer', { value: { getData: () => text } });
      return event;
    };
    const edits: [string, string | null, boolean][] = [
      ...[...'0123456789.-+eE'].map((key): [string, string, boolean] => ['insertText', key, false]),
      ...[...'ax ,_'].map((key): [string, string, boolean] => ['insertText', key, true]),
      ['insertFromPaste', '-2.5e3', false],
      ['insertFromPaste', '12a', true],
      ['insertFromPaste', ' 12', true],
      ['insertFromDrop', '1E+3', false],
      ['insertFromDrop', 'ten', true],
      ['deleteContentBackward', null, false],
    ];
    for (const label of [/^Max File Size/, /^Approval Timeout/]) {
      const refused = edits.map(([inputType, data]) => {
        const event = edit(inputType, data);
        input(label).dispatchEvent(event);
        return [inputType, data, event.defaultPrevented];
      });
      expect(refused).toEqual(edits);
    }
  });

  it('undoes a composition that brought in what no number holds, and keeps one of digits', async () => {
    const bridge = backend(openedWithToken);
    await openView();
    const field = input(/^Approval Timeout/);
    fireEvent.change(field, { target: { value: '25' } });
    fireEvent.compositionStart(field);
    // The engine reports "" for the text it now holds, "25" and the composed letters.
    fireEvent.change(field, { target: { value: '' } });
    fireEvent.compositionEnd(field, { data: 'にじゅう' });
    expect(field.value).toBe('25');
    // What the field shows is what a save writes, and it still shows it once saved.
    const writes = () => bridge.calls.filter((c) => c.cmd === 'write_env_file');
    const saved = async () => {
      const before = writes().length;
      fireEvent.click(saveButton());
      await waitFor(() => expect([writes().length, saveButton().textContent]).toEqual([before + 1, 'Saved']));
      return [field.value, (writes().at(-1)?.args.entries as Env).APPROVAL_BRIDGE_TIMEOUT];
    };
    expect(await saved()).toEqual(['25', '25']);

    fireEvent.compositionStart(field);
    fireEvent.change(field, { target: { value: '253' } });
    fireEvent.compositionEnd(field, { data: '3' });
    expect(await saved()).toEqual(['253', '253']);
  });

  it('applies the start-at-login box at once', async () => {
    const bridge = backend(openedWithToken);
    await openView();
    fireEvent.click(input(/^Auto-start/));
    await waitFor(() => expect(bridge.commands()).toContain('set_auto_start'));
    expect(bridge.calls.find((c) => c.cmd === 'set_auto_start')?.args).toEqual({ enabled: false });
    expect(saveButton().textContent).toBe('Save');
  });
});

describe('ConfigView connection test', () => {
  it('refuses without a bot token and calls nothing', async () => {
    const bridge = backend({});
    await openView();
    fireEvent.click(screen.getByText('Test Connection'));
    expect(screen.getByText('Bot token is required')).toBeTruthy();
    expect(bridge.commands()).not.toContain('test_telegram_connection');
  });

  it.each([
    [{ success: true, bot_name: 'b', message: 'Connection successful — test message sent.' }, true],
    [{ success: false, bot_name: 'b', message: 'Bot token valid, but chat_id 1 not reachable: chat not found.' }, false],
  ])('shows the answer %#, with the save hint after a success', async (answer, hint) => {
    const bridge = backend(openedWithToken, { test_telegram_connection: () => answer });
    await openView();
    fireEvent.change(input(/^Chat ID/), { target: { value: '77' } });
    fireEvent.click(screen.getByText('Test Connection'));
    await screen.findByText(answer.message);
    expect(bridge.calls.find((c) => c.cmd === 'test_telegram_connection')?.args).toEqual({ botToken: '123:abc', chatId: '77' });
    expect(screen.queryByText(/to apply your settings/) !== null).toBe(hint);
  });
});

describe('ConfigView pairing', () => {
  it('waits until the pairing has saved, then reads .env, starts the service and hides the card', async () => {
    let file: Env = {};
    let status = 'waiting_for_token';
    const bridge = backend(() => file, { get_pairing_status: () => ({ state: status === 'waiting_for_token' ? 'idle' : status }) });
    await openView();
    await screen.findByText('Scan with your phone');
    fireEvent.change(input(/^Anthropic API Key/), { target: { value: 'unsaved-edit' } });

    status = 'waiting_for_user';
    act(() => bridge.emit('pair-token-received', { token_masked: '123:…abc' }));
    act(() => bridge.emit('pair-user-id-received', { user_id: 9 }));
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(bridge.commands().filter((c) => c === 'read_env_file')).toHaveLength(1);

    file = { TELEGRAM_BOT_TOKEN: '123:abc', TELEGRAM_CHAT_ID: '9', TELEGRAM_ALLOWED_USERS: '9' };
    status = 'complete';
    await screen.findByText('Re-pair via QR', {}, { timeout: 2000 });
    expect(bridge.commands().slice(-2)).toEqual(['read_env_file', 'start_service']);
    expect(input(/^Chat ID/).value).toBe('9');
    expect(input(/^Anthropic API Key/).value).toBe('unsaved-edit');
    expect(bridge.commands().filter((c) => c === 'cancel_pairing')).toHaveLength(0);
  });

  it('replaces a cancelled card with the re-pair button while the token is empty', async () => {
    const bridge = backend({});
    await openView();
    await screen.findByText('Scan with your phone');
    fireEvent.click(screen.getByText('Cancel'));
    await screen.findByText('Re-pair via QR');
    fireEvent.change(input(/^Bot Token/), { target: { value: '1' } });
    fireEvent.change(input(/^Bot Token/), { target: { value: '' } });
    await screen.findByText('Starting pairing…');
    await waitFor(() => expect(bridge.commands().filter((c) => c === 'start_pairing')).toHaveLength(2));
  });
});
