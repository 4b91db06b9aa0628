// The maker's pages; their addresses are build settings (see vite.config.ts).
export const MAKER_SITE = __MAKER_SITE__;
export const RELEASE_PAGE = __RELEASE_PAGE__;
export const PROFILE_PAGE = __PROFILE_PAGE__;

export const HELP_LINKS = [
  { icon: 'ℹ', label: 'About Tessivane', description: 'Learn about the project, team, and vision', path: '/about' },
  { icon: '?', label: 'FAQ', description: 'Frequently asked questions and answers', path: '/contact?topic=faq' },
  {
    icon: '✉',
    label: 'Support',
    description: 'Get help with installation, configuration, or issues',
    path: '/contact?topic=support',
  },
  { icon: '☆', label: 'Feedback', description: 'Share ideas, suggestions, or report bugs', path: '/contact?topic=feedback' },
] as const;
