import { describe, expect, test } from 'vitest';
import {
	fetchEstimatedPlan, formatCostPercent, operatorDetailText, parseExplainJson, parseShowplanAll, planMetaText,
	planObjectName, planSteps, statementPreview, type PlanOperator,
} from './plan';
import type { CellValue, QueryResult } from './records';

const PLAN_COLUMNS = ['StmtText', 'NodeId', 'Parent', 'PhysicalOp', 'Argument', 'EstimateRows', 'TotalSubtreeCost', 'Warnings'];

function set(columns: string[], rows: CellValue[][]): QueryResult {
	return { columns, rows, duration_ms: 0, rows_affected: null, messages: [] };
}

/** A SHOWPLAN_ALL set: the statement row first (no PhysicalOp), then one row per operator. */
function showplan(ops: [nodeId: CellValue, parent: CellValue, op: string, argument: string, rows: CellValue, cost: CellValue, warnings?: string | null][]): QueryResult[] {
	return [set(PLAN_COLUMNS, [
		['SELECT 1', 1, 0, null, null, null, 1, null],
		...ops.map(([id, parent, op, arg, rows, cost, warnings]) => ['', id, parent, op, arg, rows, cost, warnings ?? null]),
	])];
}

const names = (ops: PlanOperator[]) => ops.map(o => `${o.name} ${formatCostPercent(o.costPct)}${o.isTop ? ' top' : ''}`);

describe('SQL Server plans', () => {
	test('own cost is the subtree cost less the children, shares sorted with one top operator', () => {
		const plan = parseShowplanAll('SELECT 1', showplan([
			[2, 1, 'Hash Match', '', 10, 1.0],
			[3, 2, 'Index Seek', 'OBJECT:([Shop].[dbo].[A].[IX])', 5, 0.25],
			[4, 2, 'Clustered Index Scan', 'OBJECT:([Shop].[dbo].[Orders].[PK_Orders])', 5, 0.5],
		]));
		// The statement row has parent 0 but no PhysicalOp: the total is the first operator row with parent 0, else the largest.
		expect(plan.totalCost).toBe(1.0);
		expect(names(plan.operators)).toEqual(['Clustered Index Scan 50% top', 'Hash Match 25%', 'Index Seek 25%']);
		expect(plan.warnings).toEqual([
			'High-cost scan (50% of estimated cost): Clustered Index Scan on dbo.Orders — check whether a narrower index applies.',
		]);
	});

	test('the total is the first row with parent 0 when there is one', () => {
		const plan = parseShowplanAll('x', showplan([[1, 0, 'Sort', '', 1, 2.0], [2, 1, 'Table Scan', 'OBJECT:([Shop].[dbo].[Log])', 1, 0.6]]));
		expect(plan.totalCost).toBe(2.0);
		expect(plan.operators.map(o => [o.name, o.detail, o.cost])).toEqual([['Sort', '', 1.4], ['Table Scan', 'dbo.Log', 0.6]]);
		expect(plan.warnings).toEqual(['High-cost scan (30% of estimated cost): Table Scan on dbo.Log — check whether a narrower index applies.']);
	});

	test('a warning text repeated on several operators is listed once; a share of 19.96% shows 20% without a scan warning', () => {
		const plan = parseShowplanAll('x', showplan([
			[1, 0, 'Nested Loops', '', 1, 100, 'NO STATS'],
			[2, 1, 'Index Scan', '', 1, 19.96, 'NO STATS'],
			[3, 1, 'Index Seek', '', 1, 0, ' NO STATS '],
		]));
		expect(plan.operators.find(o => o.name === 'Index Scan')!.costPct).toBeCloseTo(19.96);
		expect(formatCostPercent(19.96)).toBe('20%');
		expect(plan.warnings).toEqual(['Plan warning: NO STATS']);
	});

	test('a child dearer than its parent leaves the parent an own cost of 0; numbers may come as text', () => {
		const plan = parseShowplanAll('x', showplan([['1', '0', 'Compute Scalar', '', '3.5e0', '0.1'], ['2', '1', 'Constant Scan', '', 'n/a', '0.3 ']]));
		expect(plan.operators.map(o => [o.name, o.cost, o.rows])).toEqual([['Constant Scan', 0.3, null], ['Compute Scalar', 0, 3.5]]);
	});

	test.each([
		['no result sets', [], 'Received: no result sets at all.'],
		['empty sets only (the parameterised path)', [set([], []), set([], [])],
			'Received: set 1: 0 row(s), columns [(no columns)]; set 2: 0 row(s), columns [(no columns)]. All result sets are empty — this is exactly what SQL Server returns when the statement is executed via sp_executesql instead of a raw TDS batch; the plan fetch must use the raw-batch path (execute_query_raw).'],
		['a set without PhysicalOp', [set(['a', 'b'], [[1, 2]])], 'Received: set 1: 1 row(s), columns [a, b].'],
	])('%s: no plan', (_name, results, tail) => {
		expect(() => parseShowplanAll('x', results)).toThrow(
			`No execution plan was returned (expected a SHOWPLAN_ALL result set with a PhysicalOp column). ${tail}`);
	});

	test('a big plan listed children first: every own cost, equal shares in plan order, each warning text once', () => {
		// A tree of 3,000 operators in reverse plan order (children before their parents); node k's own
		// cost is k % 4 (whole numbers, so the sums are exact), its warning one of seven texts.
		const n = 3000;
		const subtree = new Array<number>(n + 1).fill(0);
		const parentOf = (k: number) => (k === 1 ? 0 : Math.floor(k / 2));
		for (let k = n; k >= 1; k--) {
			subtree[k] += k % 4;
			subtree[parentOf(k)] += subtree[k];
		}
		const ops: Parameters<typeof showplan>[0] = [];
		for (let k = n; k >= 1; k--) {
			ops.push([k, parentOf(k), `Op ${k}`, '', k, subtree[k], `W${k % 7}`]);
		}
		const plan = parseShowplanAll('x', showplan(ops));
		expect(plan.totalCost).toBe(subtree[1]);
		const own = plan.operators.map(o => [Number(o.name.slice(3)), o.cost]);
		const expected = [3, 2, 1, 0].flatMap(c => Array.from({ length: n }, (_, i) => n - i).filter(k => k % 4 === c).map(k => [k, c]));
		expect(own).toEqual(expected);
		expect(plan.operators.filter(o => o.isTop).map(o => o.name)).toEqual([`Op ${n - 1}`]);
		expect(plan.warnings).toEqual([4, 3, 2, 1, 0, 6, 5].map(w => `Plan warning: W${w}`));
	});

	test('a plan set with the statement row only has no operator rows', () => {
		expect(() => parseShowplanAll('x', showplan([]))).toThrow('The plan result set contained no operator rows.');
	});

	test('the optional columns may be absent, in any letter case', () => {
		const plan = parseShowplanAll('x', [set(['NODEID', 'parent', 'physicalop'], [[1, 0, 'Constant Scan']])]);
		expect(plan.operators).toEqual([{ name: 'Constant Scan', detail: '', cost: 0, costPct: 0, rows: null, isTop: true }]);
		expect(plan.warnings).toEqual([]);
	});

	test.each([
		['OBJECT:([Shop].[dbo].[Orders].[PK_Orders]), SEEK:(...)', 'dbo.Orders'],
		['OBJECT:([Shop].[dbo].[Log])', 'dbo.Log'],
		['object:([dbo].[T])', 'dbo.T'],
		['OBJECT:([T])', 'T'],
		['OBJECT:([].[ ])', ''],
		['WHERE:([a]=(1))', ''],
	])('object name of %s', (argument, name) => {
		expect(planObjectName(argument)).toBe(name);
	});
});

describe('PostgreSQL plans', () => {
	const explain = (root: unknown) => [set(['QUERY PLAN'], [[JSON.stringify([{ Plan: root }])]])];

	test('nodes depth first, own costs, and the sequential scan warning', () => {
		const plan = parseExplainJson('select', explain({
			'Node Type': 'Hash Join', 'Total Cost': 10, 'Plan Rows': 5, Plans: [
				{ 'Node Type': 'Seq Scan', 'Relation Name': 'orders', 'Total Cost': 6, 'Plan Rows': 100 },
				{ 'Node Type': 'Hash', 'Total Cost': 3, Plans: [{ 'Node Type': 'Index Scan', 'Index Name': 'items_pk', 'Total Cost': 3 }, 7] },
			],
		}));
		expect(plan.kind).toBe('postgres');
		expect(plan.totalCost).toBe(10);
		expect(names(plan.operators)).toEqual(['Seq Scan 60% top', 'Index Scan 30%', 'Hash Join 10%', 'Hash 0%']);
		expect(plan.warnings).toEqual(['High-cost sequential scan (60% of estimated cost) on orders — check whether an index applies.']);
	});

	test('a lone Seq Scan at 100%, an index scan that never warns', () => {
		expect(parseExplainJson('x', explain({ 'Node Type': 'Seq Scan', 'Relation Name': 'orders', 'Total Cost': 4 })).warnings)
			.toEqual(['High-cost sequential scan (100% of estimated cost) on orders — check whether an index applies.']);
		expect(parseExplainJson('x', explain({ 'Node Type': 'Index Scan', 'Relation Name': 'orders', 'Total Cost': 4 })).warnings).toEqual([]);
	});

	test('an already-parsed value, a node without a Plan member, missing fields', () => {
		const plan = parseExplainJson('x', [set(['QUERY PLAN'], [[[{ 'Total Cost': 'x' }] as unknown as CellValue]])]);
		expect(plan.operators).toEqual([{ name: 'Unknown', detail: '', cost: 0, costPct: 0, rows: null, isTop: true }]);
	});

	test.each([
		['unreadable JSON', [set(['QUERY PLAN'], [['[{']])], 'Could not parse the EXPLAIN JSON output.'],
		['no rows', [set(['QUERY PLAN'], [])], 'No execution plan was returned by EXPLAIN.'],
		['no result sets', [], 'No execution plan was returned by EXPLAIN.'],
		['a number', [set(['QUERY PLAN'], [['3']])], 'No execution plan was returned by EXPLAIN.'],
	])('%s', (_name, results, message) => {
		expect(() => parseExplainJson('x', results)).toThrow(message);
	});
});

describe('plan texts', () => {
	test.each([[23.45, '23.5%'], [20, '20%'], [100, '100%'], [0, '0%'], [33.333, '33.3%']])('share %s reads %s', (pct, text) => {
		expect(formatCostPercent(pct)).toBe(text);
	});

	test('statement preview folds white space and cuts at 240 characters', () => {
		expect(statementPreview('  select\n\t*  from t  ')).toBe('select * from t');
		const long = statementPreview('x'.repeat(300));
		expect(long).toBe(`${'x'.repeat(239)}…`);
		expect(statementPreview('y'.repeat(240))).toBe('y'.repeat(240));
	});

	test('detail line and meta line', () => {
		const op: PlanOperator = { name: 'Seq Scan', detail: 'orders', cost: 1.5, costPct: 100, rows: 12345.6789, isTop: true };
		expect(operatorDetailText(op, 'en-US')).toBe('orders · est. 12,345.679 rows · cost 1.5000');
		expect(operatorDetailText({ ...op, rows: 1 }, 'en-US')).toBe('orders · est. 1 row · cost 1.5000');
		expect(operatorDetailText({ ...op, detail: '', rows: null }, 'en-US')).toBe('cost 1.5000');
		const plan = { kind: 'postgres' as const, statement: 's', totalCost: 2, warnings: [] };
		expect(planMetaText({ ...plan, operators: [op] })).toBe('Estimated total cost 2.0000 · 1 operator · estimated only — the statement was not executed');
		expect(planMetaText({ ...plan, operators: [op, op] })).toBe('Estimated total cost 2.0000 · 2 operators · estimated only — the statement was not executed');
	});

	test('plan requests per kind; MySQL and SQLite have none', async () => {
		expect(planSteps('postgres', '  select 1;  ')).toEqual({ main: 'EXPLAIN (FORMAT JSON)\nselect 1;' });
		expect(planSteps('sqlserver', ' select 1 ')).toEqual({ main: 'select 1' });
		for (const kind of ['mysql', 'sqlite'] as const) {
			expect(planSteps(kind, 'select 1')).toBeNull();
			await expect(fetchEstimatedPlan(async () => [], kind, 'id', 'select 1')).rejects.toMatchObject({
				name: 'PlanUnsupportedError',
				message: `Execution plans are only supported for SQL Server and PostgreSQL connections (not ${kind}).`,
			});
		}
	});
});
