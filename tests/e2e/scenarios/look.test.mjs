// The look and behaviour table of lib/look.mjs in Chromium; webkit.mjs runs it in WebKitGTK.
import { chromium } from '../lib/engines.mjs';
import { describeLook } from '../lib/look.mjs';

await describeLook(chromium);
