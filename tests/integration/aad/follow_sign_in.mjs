// Headless Chromium opens the sign-in URL, follows the authority's redirect
// back to the program's loopback receiver and prints the page's heading.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '../../../web/package.json'));
const { chromium } = require('playwright-core');

const url = process.argv[2];
const profile = mkdtempSync(join(tmpdir(), 'ostrafel-sign-in-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'load', timeout: 30000 });
  const heading = await page.locator('h1').first().textContent({ timeout: 10000 });
  console.log(`HEADING ${heading}`);
} catch (error) {
  console.log(`ERROR ${error.message}`);
} finally {
  if (context) await context.close();
  rmSync(profile, { recursive: true, force: true });
}
