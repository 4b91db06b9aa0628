export const TABS = [
  { id: 'dashboard', label: 'Dashboard' },
  { id: 'config', label: 'Configuration' },
  { id: 'logs', label: 'Logs' },
  { id: 'hooks', label: 'Hooks' },
  { id: 'diagnostics', label: 'Diagnostics' },
  { id: 'help', label: 'Help' },
] as const;

export type TabId = (typeof TABS)[number]['id'];

export function isTabId(value: string | null): value is TabId {
  return TABS.some((tab) => tab.id === value);
}

/** The start tab from the page address's `tab` query; exact ids only, anything else is the dashboard. */
export function initialTab(search: string = window.location.search): TabId {
  const requested = new URLSearchParams(search).get('tab');
  return isTabId(requested) ? requested : 'dashboard';
}
