// The page's look and behaviour table (lib/look.mjs) and its token's tab (lib/token-webkit.mjs) in
// WebKitGTK, the engine of the panel's window: node webkit.mjs <build folder>, on a display
// (tests/unit/gtk_smoke/run-under-x.sh).
// Screenshots go to <build folder>/e2e-artifacts/webkit-*.png.
import { after } from 'node:test';
import { buildDir } from './lib/harness.mjs';
import { webkit } from './lib/engines.mjs';
import { describeLook } from './lib/look.mjs';
import { describeTokenTab } from './lib/token-webkit.mjs';

console.log(`# WebKitGTK look table against ${buildDir}`);
after(() => webkit.close());
await describeLook(webkit);
await describeTokenTab(webkit);
