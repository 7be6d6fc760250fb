// The page's bridge against the real back end through the test host.

import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { invokeInPage, openPage } from './harness';
import { useWorkbench } from './steps';

describe('bridge through the test host', () => {
	const bench = useWorkbench('ostrafel-bridge-');

	test('plain-file commands answer, failures reject with plain text, the token leaves the address', async () => {
		const { page, folder } = bench;
		expect(new URL(page.url()).hash).toBe('');

		const file = join(folder, 'a.sql');
		await invokeInPage(page, 'write_text_file', { path: file, content: 'SELECT 1;\n-- é\n' });
		expect(readFileSync(file, 'utf8')).toBe('SELECT 1;\n-- é\n');
		expect(await invokeInPage(page, 'read_text_file', { path: file })).toBe('SELECT 1;\n-- é\n');
		expect(await invokeInPage(page, 'list_dir', { path: folder })).toEqual([{ name: 'a.sql', path: file, isDir: false }]);

		const failures: [string, Record<string, unknown>, RegExp][] = [
			['read_text_file', { path: join(folder, 'missing.sql') }, /^Could not read file: /],
			['no_such_command', {}, /^Command no_such_command not found$/],
			['read_text_file', {}, /missing required key path/],
			['read_text_file', { path: 7 }, /^invalid args `path` for command `read_text_file`/],
		];
		for (const [cmd, args, text] of failures) {
			await expect(invokeInPage(page, cmd, args)).rejects.toThrow(text);
		}

		// A reload keeps working: the token lives in session storage.
		await page.reload();
		await page.waitForFunction(() => 'ostrafelTest' in window);
		expect(await invokeInPage(page, 'read_text_file', { path: file })).toBe('SELECT 1;\n-- é\n');
		expect(page.problems).toEqual([]);
	});

	test('a wrong token is refused by the host', async () => {
		const { browser, host, folder } = bench;
		const page = await openPage(browser, `${host.origin}/index.html#bridge-token=wrong`);
		await page.waitForFunction(() => 'ostrafelTest' in window);
		writeFileSync(join(folder, 'b.sql'), 'x');
		await expect(invokeInPage(page, 'read_text_file', { path: join(folder, 'b.sql') })).rejects.toThrow(/^bridge: the test host answered 403/);
		await page.close();
	});
});
