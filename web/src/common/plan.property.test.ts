// The plan readers over generated plan trees: the same tree read from
// SQL Server's SHOWPLAN_ALL rows (in any row order, numbers as cells or as
// texts) and from PostgreSQL's EXPLAIN JSON (as a text cell or a value,
// wrapped or bare) gives the same operators, each with its own share of the
// cost, whatever the server's subtree costs add up to.

import { describe, expect, test } from 'vitest';
import { parseExplainJson, parseShowplanAll, type EstimatedPlan } from './plan';
import type { CellValue, QueryResult } from './records';
import { seededRandom, type SeededRandom } from './test-support/seededRandom';

interface Node {
	op: string;
	table: string;
	ownCost: number;
	rows: number;
	children: Node[];
}

const OPERATORS = ['Seq Scan', 'Index Scan', 'Hash Join', 'Nested Loop', 'Sort', 'Aggregate', 'Clustered Index Scan', 'Filter'];

function generateTree(random: SeededRandom, depth: number): Node {
	const children: Node[] = [];
	for (let n = depth > 4 ? 0 : random.below(4); n > 0; n--) {
		children.push(generateTree(random, depth + 1));
	}
	return {
		op: random.pick(OPERATORS),
		table: random.chance(0.5) ? `t${random.below(5)}` : '',
		// Costs as the servers give them: a few places, zero often enough to tie.
		ownCost: random.chance(0.2) ? 0 : random.between(0, 100_000) / 1000,
		rows: random.between(0, 10_000),
		children,
	};
}

function subtreeCost(node: Node): number {
	return node.ownCost + node.children.reduce((sum, c) => sum + subtreeCost(c), 0);
}

function flatten(node: Node): Node[] {
	return [node, ...node.children.flatMap(flatten)];
}

function result(columns: string[], rows: CellValue[][]): QueryResult {
	return { columns, rows, duration_ms: 1, rows_affected: null, messages: [], binary_columns: [] };
}

function showplanRows(random: SeededRandom, root: Node): QueryResult {
	const rows: CellValue[][] = [];
	let next = 1;
	const number = (value: number): CellValue => (random.chance(0.3) ? `${value}` : value);
	const visit = (node: Node, parent: number): void => {
		const id = next++;
		const argument = node.table ? `OBJECT:([db].[dbo].[${node.table}].[ix_${node.table}]), WHERE:([x]>(1))` : '';
		rows.push([number(id), number(parent), node.op, argument, number(node.rows), number(subtreeCost(node)), null]);
		node.children.forEach(child => visit(child, id));
	};
	visit(root, 0);
	// The set's other rows: the statement's own (no PhysicalOp).
	rows.unshift([0, 0, null, 'SELECT 1', null, subtreeCost(root), null]);
	for (let i = rows.length - 1; i > 0; i--) {
		const j = random.below(i + 1);
		[rows[i], rows[j]] = [rows[j], rows[i]];
	}
	return result(['NodeId', 'Parent', 'PhysicalOp', 'Argument', 'EstimateRows', 'TotalSubtreeCost', 'Warnings'], rows);
}

function explainNode(node: Node): unknown {
	return {
		'Node Type': node.op,
		...(node.table ? { 'Relation Name': `dbo.${node.table}` } : {}),
		'Total Cost': subtreeCost(node),
		'Plan Rows': node.rows,
		...(node.children.length ? { Plans: node.children.map(explainNode) } : {}),
	};
}

function explainResult(random: SeededRandom, root: Node): QueryResult {
	const plan = random.chance(0.5) ? [{ Plan: explainNode(root) }] : { Plan: explainNode(root) };
	const cell = random.chance(0.5) ? JSON.stringify(plan, null, random.chance(0.5) ? 2 : 0) : (plan as unknown as CellValue);
	return result(['QUERY PLAN'], [[cell]]);
}

/** The operators as comparable lines, sorted. */
function operatorLines(plan: EstimatedPlan): string[] {
	return plan.operators.map(op => `${op.name}|${op.detail}|${op.rows}|${op.cost.toFixed(6)}|${op.costPct.toFixed(6)}`).sort();
}

function expectShares(plan: EstimatedPlan, nodes: Node[]): void {
	expect(plan.operators).toHaveLength(nodes.length);
	expect(plan.operators.filter(op => op.isTop)).toEqual([plan.operators[0]]);
	for (let i = 1; i < plan.operators.length; i++) {
		expect(plan.operators[i - 1].costPct).toBeGreaterThanOrEqual(plan.operators[i].costPct);
	}
	const ownCosts = nodes.map(n => n.ownCost).sort((a, b) => a - b);
	const readCosts = plan.operators.map(op => op.cost).sort((a, b) => a - b);
	readCosts.forEach((cost, i) => expect(cost).toBeCloseTo(ownCosts[i], 6));
	const total = plan.operators.reduce((sum, op) => sum + op.costPct, 0);
	if (plan.totalCost > 0) {
		expect(total).toBeCloseTo(100, 6);
	} else {
		expect(total).toBe(0);
	}
}

describe('the plan readers over generated plans', () => {
	test('SHOWPLAN_ALL rows and EXPLAIN JSON of one tree give the same operators and shares', () => {
		const random = seededRandom(0x91a2);
		for (let n = 0; n < 300; n++) {
			const root = generateTree(random, 0);
			const nodes = flatten(root);
			const fromShowplan = parseShowplanAll('SELECT 1', [showplanRows(random, root)]);
			const fromExplain = parseExplainJson('SELECT 1', [explainResult(random, root)]);
			expectShares(fromShowplan, nodes);
			expectShares(fromExplain, nodes);
			expect(fromShowplan.totalCost).toBeCloseTo(subtreeCost(root), 6);
			expect(fromExplain.totalCost).toBeCloseTo(subtreeCost(root), 6);
			expect(operatorLines(fromShowplan)).toEqual(operatorLines(fromExplain));
		}
	});

	test('a changed EXPLAIN document gives a plan or the reader\'s own failure, never another error', () => {
		const random = seededRandom(0x91a3);
		const known = ['Could not parse the EXPLAIN JSON output.', 'No execution plan was returned by EXPLAIN.'];
		for (let n = 0; n < 1000; n++) {
			const text = JSON.stringify([{ Plan: explainNode(generateTree(random, 2)) }]);
			const at = random.below(text.length);
			const changed = text.slice(0, at) + random.pick(['', '"', '{', ']', 'null', '0', ':']) + text.slice(at + random.below(3));
			try {
				const plan = parseExplainJson('SELECT 1', [result(['QUERY PLAN'], [[changed]])]);
				expect(plan.operators.length).toBeGreaterThan(0);
				expect(plan.operators.every(op => Number.isFinite(op.cost) && op.cost >= 0)).toBe(true);
			} catch (error) {
				expect(known).toContain((error as Error).message);
			}
		}
	});
});
