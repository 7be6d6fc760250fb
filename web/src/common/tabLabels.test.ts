import { describe, expect, test } from 'vitest';
import { tabLabels } from './tabLabels';

describe('tab labels', () => {
	test('repeated connections count from the second tab; titles and files take no part', () => {
		const prod = { id: 'p', name: 'Prod' };
		const tabs = [
			{ title: null, filePath: null, connection: prod },
			{ title: null, filePath: '/home/u/q/report.sql', connection: prod },
			{ title: null, filePath: null, connection: prod },
			{ title: 'dbo.f', filePath: null, connection: null },
			{ title: null, filePath: null, connection: null },
			{ title: null, filePath: '', connection: prod },
			{ title: null, filePath: '/q/a\\b.sql', connection: null },
		];
		expect(tabLabels(tabs)).toEqual(['Prod', 'report.sql', 'Prod (2)', 'dbo.f', 'Scratch', 'Prod (3)', 'a\\b.sql']);
	});
});
