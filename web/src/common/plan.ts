// Estimated plans: the request text per kind, and the reading of the
// server's answer (SQL Server's SHOWPLAN_ALL rows, PostgreSQL's EXPLAIN JSON)
// into a flat list of operators with their own share of the estimated cost.

import type { CellValue, DbKind, QueryResult } from './records';

export const STATEMENT_PREVIEW_MAX = 240;
const SCAN_WARNING_PCT = 20;

export interface ShowplanRow {
	nodeId: number;
	parent: number;
	physicalOp: string;
	argument: string;
	estimateRows: number | null;
	totalSubtreeCost: number;
	warnings: string | null;
}

export interface ExplainNode {
	nodeType: string;
	detail: string;
	totalCost: number;
	rows: number | null;
	children: ExplainNode[];
}

export interface PlanOperator {
	name: string;
	detail: string;
	cost: number;
	costPct: number;
	rows: number | null;
	isTop: boolean;
}

export interface EstimatedPlan {
	kind: 'sqlserver' | 'postgres';
	statement: string;
	totalCost: number;
	operators: PlanOperator[];
	warnings: string[];
}

/** What to send for a plan: SQL Server's text goes out between the SHOWPLAN_ALL switches in the back end. */
export interface PlanSteps {
	main: string;
}

export class PlanUnsupportedError extends Error {
	constructor(kind: string) {
		super(`Execution plans are only supported for SQL Server and PostgreSQL connections (not ${kind}).`);
		this.name = 'PlanUnsupportedError';
	}
}

export type PlanExecutor = (connectionId: string, sql: string) => Promise<QueryResult[]>;

export function statementPreview(text: string, limit = STATEMENT_PREVIEW_MAX): string {
	const flat = text.replace(/\s+/g, ' ').trim();
	return flat.length > limit ? `${flat.slice(0, limit - 1)}…` : flat;
}

export function planSteps(kind: DbKind, text: string): PlanSteps | null {
	switch (kind) {
		case 'sqlserver': return { main: text.trim() };
		case 'postgres': return { main: `EXPLAIN (FORMAT JSON)\n${text.trim()}` };
		default: return null;
	}
}

export async function fetchEstimatedPlan(executor: PlanExecutor, kind: DbKind, connectionId: string, text: string): Promise<EstimatedPlan> {
	const steps = planSteps(kind, text);
	if (!steps) {
		throw new PlanUnsupportedError(kind);
	}
	return parsePlanResults(kind, text, await executor(connectionId, steps.main));
}

export function parsePlanResults(kind: DbKind, text: string, results: readonly QueryResult[]): EstimatedPlan {
	switch (kind) {
		case 'sqlserver': return parseShowplanAll(text, results);
		case 'postgres': return parseExplainJson(text, results);
		default: throw new PlanUnsupportedError(kind);
	}
}

/** "23.5%", "20%", "100%": one decimal, halves upwards. */
export function formatCostPercent(pct: number): string {
	return `${Math.round(pct * 10) / 10}%`;
}

/** The schema and table named by an operator's "OBJECT:(…)" argument, or "". */
export function planObjectName(argument: string): string {
	const start = argument.toUpperCase().indexOf('OBJECT:(');
	if (start < 0) {
		return '';
	}
	const from = start + 'OBJECT:('.length;
	const end = argument.indexOf(')', from);
	const inner = end < 0 ? argument.slice(from) : argument.slice(from, end);
	const parts = inner.split('.')
		.map(p => p.replace(/^\[/, '').replace(/\]$/, '').trim())
		.filter(p => p !== '');
	if (parts.length >= 4) {
		return parts.slice(parts.length - 3, parts.length - 1).join('.');
	}
	if (parts.length === 3) {
		return parts.slice(1).join('.');
	}
	return parts.join('.');
}

/** A JSON number, or a text's leading decimal number; null otherwise. */
function readNumber(value: CellValue): number | null {
	if (typeof value === 'number') {
		return Number.isFinite(value) ? value : null;
	}
	if (typeof value === 'bigint') {
		return Number(value);
	}
	if (typeof value === 'string') {
		const m = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?/.exec(value);
		return m ? Number(m[0]) : null;
	}
	return null;
}

function describeSets(results: readonly QueryResult[]): string {
	if (results.length === 0) {
		return 'no result sets at all';
	}
	return results.map((r, i) => `set ${i + 1}: ${r.rows.length} row(s), columns [${r.columns.length ? r.columns.join(', ') : '(no columns)'}]`).join('; ');
}

const RAW_BATCH_HINT = ' All result sets are empty — this is exactly what SQL Server returns when the statement is executed via sp_executesql instead of a raw TDS batch; the plan fetch must use the raw-batch path (execute_query_raw).';

function withShares(operators: Omit<PlanOperator, 'costPct' | 'isTop'>[], total: number): PlanOperator[] {
	// Sorted as places by share (equal shares keep plan order), then built in that order.
	const shares = new Float64Array(operators.length);
	operators.forEach((op, i) => { shares[i] = total > 0 ? op.cost / total * 100 : 0; });
	const order = Array.from(operators, (_, i) => i);
	order.sort((a, b) => shares[b] - shares[a] || a - b);
	return order.map((i, place) => {
		const op = operators[i];
		return { name: op.name, detail: op.detail, cost: op.cost, rows: op.rows, costPct: shares[i], isTop: place === 0 };
	});
}

function onDetail(detail: string): string {
	return detail ? ` on ${detail}` : '';
}

export function parseShowplanAll(text: string, results: readonly QueryResult[]): EstimatedPlan {
	const set = results.find(r => r.columns.some(c => c.toLowerCase() === 'physicalop'));
	if (!set) {
		const allEmpty = results.length > 0 && results.every(r => r.columns.length === 0 && r.rows.length === 0);
		throw new Error(`No execution plan was returned (expected a SHOWPLAN_ALL result set with a PhysicalOp column). Received: ${describeSets(results)}.${allEmpty ? RAW_BATCH_HINT : ''}`);
	}
	const column = (name: string) => set.columns.findIndex(c => c.toLowerCase() === name.toLowerCase());
	const at = {
		nodeId: column('NodeId'), parent: column('Parent'), physicalOp: column('PhysicalOp'), argument: column('Argument'),
		estimateRows: column('EstimateRows'), totalSubtreeCost: column('TotalSubtreeCost'), warnings: column('Warnings'),
	};
	const cell = (row: CellValue[], index: number): CellValue => (index < 0 ? null : row[index]);
	const rows: ShowplanRow[] = [];
	for (const row of set.rows) {
		const op = cell(row, at.physicalOp);
		const physicalOp = typeof op === 'string' ? op.trim() : '';
		if (physicalOp === '') {
			continue;
		}
		const argument = cell(row, at.argument);
		const warnings = cell(row, at.warnings);
		const warningText = typeof warnings === 'string' ? warnings.trim() : '';
		rows.push({
			nodeId: readNumber(cell(row, at.nodeId)) ?? 0,
			parent: readNumber(cell(row, at.parent)) ?? 0,
			physicalOp,
			argument: typeof argument === 'string' ? argument : '',
			estimateRows: readNumber(cell(row, at.estimateRows)),
			totalSubtreeCost: readNumber(cell(row, at.totalSubtreeCost)) ?? 0,
			warnings: warningText === '' ? null : warningText,
		});
	}
	if (rows.length === 0) {
		throw new Error('The plan result set contained no operator rows.');
	}
	const root = rows.find(r => r.parent === 0);
	const totalCost = root
		? root.totalSubtreeCost
		: rows.reduce((best, r) => (r.totalSubtreeCost > best.totalSubtreeCost ? r : best)).totalSubtreeCost;
	// The children's subtree costs summed per parent id, in row order.
	const childCosts = new Map<number, number>();
	for (const c of rows) {
		childCosts.set(c.parent, (childCosts.get(c.parent) ?? 0) + c.totalSubtreeCost);
	}
	const operators = withShares(rows.map(r => {
		const childCost = childCosts.get(r.nodeId) ?? 0;
		return { name: r.physicalOp, detail: planObjectName(r.argument), cost: Math.max(0, r.totalSubtreeCost - childCost), rows: r.estimateRows };
	}), totalCost);
	const seen = new Set<string>();
	const warnings: string[] = [];
	for (const r of rows) {
		const line = r.warnings === null ? null : `Plan warning: ${r.warnings}`;
		if (line !== null && !seen.has(line)) {
			seen.add(line);
			warnings.push(line);
		}
	}
	for (const op of operators) {
		if (/scan$/i.test(op.name) && op.costPct >= SCAN_WARNING_PCT) {
			warnings.push(`High-cost scan (${formatCostPercent(op.costPct)} of estimated cost): ${op.name}${onDetail(op.detail)} — check whether a narrower index applies.`);
		}
	}
	return { kind: 'sqlserver', statement: statementPreview(text), totalCost, operators, warnings };
}

function isObject(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function readExplainNode(value: unknown): ExplainNode | null {
	if (!isObject(value)) {
		return null;
	}
	const plans = Array.isArray(value['Plans']) ? value['Plans'] : [];
	const relation = value['Relation Name'];
	const index = value['Index Name'];
	const nodeType = value['Node Type'];
	return {
		nodeType: typeof nodeType === 'string' ? nodeType : 'Unknown',
		detail: typeof relation === 'string' ? relation : typeof index === 'string' ? index : '',
		totalCost: readNumber(value['Total Cost'] as CellValue) ?? 0,
		rows: readNumber(value['Plan Rows'] as CellValue),
		children: plans.map(readExplainNode).filter((n): n is ExplainNode => n !== null),
	};
}

export function parseExplainJson(text: string, results: readonly QueryResult[]): EstimatedPlan {
	let value: unknown = results[0]?.rows[0]?.[0];
	if (typeof value === 'string') {
		try {
			value = JSON.parse(value);
		} catch {
			throw new Error('Could not parse the EXPLAIN JSON output.');
		}
	}
	if (Array.isArray(value)) {
		value = value[0];
	}
	const root = readExplainNode(isObject(value) && 'Plan' in value ? value['Plan'] : value);
	if (!root) {
		throw new Error('No execution plan was returned by EXPLAIN.');
	}
	const flat: Omit<PlanOperator, 'costPct' | 'isTop'>[] = [];
	const walk = (node: ExplainNode): void => {
		const childCost = node.children.reduce((sum, c) => sum + c.totalCost, 0);
		flat.push({ name: node.nodeType, detail: node.detail, cost: Math.max(0, node.totalCost - childCost), rows: node.rows });
		node.children.forEach(walk);
	};
	walk(root);
	const operators = withShares(flat, root.totalCost);
	const warnings = operators
		.filter(op => op.name.toLowerCase() === 'seq scan' && op.costPct >= SCAN_WARNING_PCT)
		.map(op => `High-cost sequential scan (${formatCostPercent(op.costPct)} of estimated cost)${onDetail(op.detail)} — check whether an index applies.`);
	return { kind: 'postgres', statement: statementPreview(text), totalCost: root.totalCost, operators, warnings };
}

// A number format is costly to set up and a big plan has thousands of lines:
// one per locale, as toLocaleString would make for each call.
const rowsFormats = new Map<string | undefined, Intl.NumberFormat>();

function rowsFormat(locale: string | undefined): Intl.NumberFormat {
	let format = rowsFormats.get(locale);
	if (!format) {
		format = new Intl.NumberFormat(locale, { maximumFractionDigits: 3 });
		rowsFormats.set(locale, format);
	}
	return format;
}

/** The operator's detail line: object, estimated rows, own cost. */
export function operatorDetailText(op: PlanOperator, locale?: string): string {
	const pieces: string[] = [];
	if (op.detail) {
		pieces.push(op.detail);
	}
	if (op.rows !== null) {
		pieces.push(`est. ${rowsFormat(locale).format(op.rows)} ${op.rows === 1 ? 'row' : 'rows'}`);
	}
	pieces.push(`cost ${op.cost.toFixed(4)}`);
	return pieces.join(' · ');
}

export function planMetaText(plan: EstimatedPlan): string {
	const n = plan.operators.length;
	return `Estimated total cost ${plan.totalCost.toFixed(4)} · ${n} ${n === 1 ? 'operator' : 'operators'} · estimated only — the statement was not executed`;
}
