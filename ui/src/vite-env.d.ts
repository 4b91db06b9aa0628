/// <reference types="vite/client" />

declare const __MAKER_SITE__: string;
declare const __RELEASE_PAGE__: string;
declare const __PROFILE_PAGE__: string;
