// Turns a completion context into the editor's suggestion list: tables,
// columns and routines of the active tab's schema, the T-SQL function
// catalog, fixed keyword tables and, in a GROUP BY clause, the statement's
// own SELECT list; de-duplicated, then ranked against the typed word. The
// unranked list is remembered per statement and context, so that only the
// ranking runs while the typed word grows.

import type { CandidateKind, CompletionCandidate } from './candidate';
import type { CompletionContext } from './completionContext';
import { catalogForKind, functionCandidate } from './functionCatalog';
import { caretInGroupBy, groupByCandidates, groupByExpressions } from './groupBy';
import { escapeMarkdownText, markdownCode } from './markdownText';
import type { DbKind, SchemaColumn, SchemaTable } from './records';
import { isReservedWord } from './reservedWords';

/** A stored procedure or function of the connected database. */
export interface RoutineInfo {
	schema: string;
	name: string;
	routineKind: string;
}

const statementStartKeywords: readonly [string, string, string][] = [
	['SELECT', 'query data', '**SELECT** — query data from tables.'],
	['INSERT', 'insert rows', '**INSERT** — insert rows into a table.'],
	['UPDATE', 'update rows', '**UPDATE** — update rows in a table.'],
	['DELETE', 'delete rows', '**DELETE** — delete rows from a table.'],
	['WITH', 'common table expression', '**WITH** — define a common table expression.'],
	['CREATE', 'create object', '**CREATE** — create a database object.'],
	['DROP', 'drop object', '**DROP** — drop a database object.'],
	['ALTER', 'alter object', '**ALTER** — alter a database object.'],
	['TRUNCATE', 'truncate table', '**TRUNCATE** — remove all rows from a table.'],
	['USE', 'change database', '**USE** — change the current database.'],
	['GO', 'batch separator', '**GO** — batch separator.'],
];

export const clauseKeywords: readonly string[] = ['SELECT', 'FROM', 'WHERE', 'JOIN', 'LEFT JOIN', 'INNER JOIN', 'RIGHT JOIN',
	'FULL OUTER JOIN', 'CROSS JOIN', 'ON', 'GROUP BY', 'ORDER BY', 'HAVING', 'AND', 'OR', 'NOT', 'IN', 'BETWEEN', 'LIKE', 'IS',
	'NULL', 'AS', 'DISTINCT', 'ALL', 'TOP', 'UNION', 'UNION ALL', 'INTERSECT', 'EXCEPT', 'CASE', 'WHEN', 'THEN', 'ELSE', 'END',
	'ASC', 'DESC', 'VALUES', 'SET'];

const createObjectKeywords: readonly [string, string][] = [
	['TABLE', '**CREATE TABLE** — create a new table.'],
	['INDEX', '**CREATE INDEX** — create an index on a table.'],
	['VIEW', '**CREATE VIEW** — create a view.'],
	['DATABASE', '**CREATE DATABASE** — create a database.'],
	['SCHEMA', '**CREATE SCHEMA** — create a schema.'],
	['PROCEDURE', '**CREATE PROCEDURE** — create a stored procedure.'],
];

const DROP_OR_ALTER_TABLE = /\b(?:DROP|ALTER)\s+TABLE\b/i;

// The names each kind reads bare. MySQL and SQLite take no "#" in a name (in
// MySQL it starts a comment); SQL Server takes "#" and "@" in names (temporary
// tables), PostgreSQL folds bare names to lower case.
const PLAIN_NAME: Record<DbKind | 'unknown', RegExp> = {
	postgres: /^[a-z_][a-z0-9_$]*$/,
	mysql: /^[A-Za-z_$][A-Za-z0-9_$]*$/,
	sqlite: /^[A-Za-z_][A-Za-z0-9_$]*$/,
	sqlserver: /^[A-Za-z_#][A-Za-z0-9_$#@]*$/,
	unknown: /^[A-Za-z_$#][A-Za-z0-9_$#]*$/,
};

/**
 * A name as it must be written in SQL of the kind: bare when the kind reads
 * it bare and does not reserve it; else quoted in the form that means a name
 * under any setting of the kind: backticks for MySQL, brackets for SQL
 * Server (double quotes are a string there under QUOTED_IDENTIFIER OFF),
 * double quotes for the others.
 */
export function quoteIdentifierIfNeeded(name: string, kind: DbKind | null): string {
	const bare = PLAIN_NAME[kind ?? 'unknown'].test(name) && !(kind !== null && isReservedWord(name, kind));
	if (bare) {
		return name;
	}
	switch (kind) {
		case 'mysql':
			return `\`${name.replace(/`/g, '``')}\``;
		case 'sqlserver':
			return `[${name.replace(/]/g, ']]')}]`;
		default:
			return `"${name.replace(/"/g, '""')}"`;
	}
}

/** The schema a bare table name of the kind is looked up in when the session sets none of its own. */
const DEFAULT_SCHEMA: Partial<Record<DbKind, string>> = { postgres: 'public', sqlserver: 'dbo' };

/** A table as it must be written to resolve: with its schema where that is not the kind's default one. */
export function tableReferenceText(table: SchemaTable, kind: DbKind | null): string {
	const name = quoteIdentifierIfNeeded(table.name, kind);
	const usual = kind !== null ? DEFAULT_SCHEMA[kind] : undefined;
	return usual === undefined || table.schema === '' || table.schema.toLowerCase() === usual
		? name : `${quoteIdentifierIfNeeded(table.schema, kind)}.${name}`;
}

function candidate(label: string, detail: string, documentation: string, kind: CandidateKind, insertText: string,
	priority: number): CompletionCandidate {
	return { label, detail, documentation, kind, insertText, sortText: '', matchTier: 0, kindPri: priority };
}

function columnLine(column: SchemaColumn): string {
	return `${escapeMarkdownText(column.name, true)} ${markdownCode(column.data_type)}${column.nullable ? '' : ' NOT NULL'}`;
}

/**
 * A table's candidate; `qualified` (everywhere but after a schema and a dot)
 * writes the table's schema too where a bare name would not find it.
 */
export function tableCandidate(table: SchemaTable, priority: number, kind: DbKind | null, qualified = false): CompletionCandidate {
	const count = table.columns.length;
	const head = `**${escapeMarkdownText(table.schema)}.${escapeMarkdownText(table.name)}** (${count} ${count === 1 ? 'column' : 'columns'})`;
	// One column per line: a hard line break ends each line.
	const documentation = [head, '', table.columns.map(columnLine).join('  \n')].join('\n');
	return candidate(table.name, `${table.schema} · table (${count} cols)`, documentation, 'table',
		qualified ? tableReferenceText(table, kind) : quoteIdentifierIfNeeded(table.name, kind), priority);
}

export function columnCandidate(table: SchemaTable, column: SchemaColumn, priority: number, kind: DbKind | null): CompletionCandidate {
	const name = `${escapeMarkdownText(table.schema)}.${escapeMarkdownText(table.name)}.${escapeMarkdownText(column.name)}`;
	const nullText = column.nullable ? 'nullable' : 'NOT NULL';
	return candidate(column.name, `${table.schema}.${table.name} · ${column.data_type}${column.nullable ? ' NULL' : ' NOT NULL'}`,
		`**${name}**\n\nType: ${markdownCode(column.data_type)} — ${nullText}`, 'column', quoteIdentifierIfNeeded(column.name, kind), priority);
}

export function routineCandidate(routine: RoutineInfo, priority: number, kind: DbKind | null): CompletionCandidate {
	return candidate(routine.name, `${routine.schema} · ${routine.routineKind}`,
		`**${escapeMarkdownText(routine.schema)}.${escapeMarkdownText(routine.name)}**\n\n`
		+ (routine.routineKind === 'procedure' ? 'Stored procedure' : 'User-defined function'),
		'function', quoteIdentifierIfNeeded(routine.name, kind), priority);
}

export function keywordCandidate(label: string, detail: string, documentation: string, priority: number): CompletionCandidate {
	return candidate(label, detail, documentation, 'keyword', label, priority);
}

function qualifiedLower(table: SchemaTable): string {
	return `${table.schema.toLowerCase()}.${table.name.toLowerCase()}`;
}

/** The schema table a lower-cased reference names: "schema.table", or a bare table name. */
function findTable(schema: readonly SchemaTable[], reference: string): SchemaTable | undefined {
	return reference.includes('.')
		? schema.find(t => qualifiedLower(t) === reference)
		: schema.find(t => t.name.toLowerCase() === reference);
}

/** The schema tables the statement names, in reference order, each once. */
export function referencedTables(context: CompletionContext, schema: readonly SchemaTable[]): SchemaTable[] {
	const tables: SchemaTable[] = [];
	const seen = new Set<string>();
	for (const reference of context.tableRefs.values()) {
		const table = findTable(schema, reference);
		if (table && !seen.has(qualifiedLower(table))) {
			seen.add(qualifiedLower(table));
			tables.push(table);
		}
	}
	return tables;
}

/** The table a qualifier (alias, table name or schema-qualified name) stands for. */
export function resolveQualifierTable(qualifier: string, context: CompletionContext, schema: readonly SchemaTable[]): SchemaTable | null {
	const q = qualifier.toLowerCase();
	const mapped = context.tableRefs.get(q);
	const found = findTable(schema, mapped ?? q);
	if (found) {
		return found;
	}
	return mapped === undefined ? schema.find(t => t.name.toLowerCase() === q) ?? null : null;
}

/**
 * Schema candidates once built, per schema object, kind and priority: lists
 * are replaced on reload, never changed, and candidates are never changed
 * after they are built (ranking makes new ones).
 */
const builtCandidates = new WeakMap<object, Map<string, CompletionCandidate>>();

function cachedCandidate(owner: object, kind: DbKind | null, priority: number, make: () => CompletionCandidate,
	variant = ''): CompletionCandidate {
	let byKey = builtCandidates.get(owner);
	if (!byKey) {
		byKey = new Map();
		builtCandidates.set(owner, byKey);
	}
	const key = `${kind ?? ''}|${priority}|${variant}`;
	let candidate = byKey.get(key);
	if (!candidate) {
		candidate = make();
		byKey.set(key, candidate);
	}
	return candidate;
}

const keywordCandidates = new Map<string, CompletionCandidate>();
const schemaBlocks = new WeakMap<readonly SchemaTable[], Map<string, CompletionCandidate[]>>();

function schemaBlock(schema: readonly SchemaTable[], kind: DbKind | null, what: string,
	make: () => CompletionCandidate[]): CompletionCandidate[] {
	let blocks = schemaBlocks.get(schema);
	if (!blocks) {
		blocks = new Map();
		schemaBlocks.set(schema, blocks);
	}
	const key = `${kind ?? ''}|${what}`;
	let block = blocks.get(key);
	if (!block) {
		block = make();
		blocks.set(key, block);
	}
	return block;
}

/**
 * One build's list: only the first candidate of each kind and label is kept,
 * and the later ones are never built.
 */
class CandidateList {
	readonly out: CompletionCandidate[] = [];
	private readonly seen = new Set<string>();

	constructor(private readonly schema: SchemaTable[] | null, private readonly kind: DbKind | null,
		private readonly routines: RoutineInfo[] | null) { }

	private add(candidateKind: CandidateKind, label: string, make: () => CompletionCandidate): void {
		const key = `${candidateKind}\u0000${label.toLowerCase()}`;
		if (label !== '' && !this.seen.has(key)) {
			this.seen.add(key);
			this.out.push(make());
		}
	}

	// A whole schema's columns or tables, de-duplicated once per schema; what came before it (GROUP BY items) still wins.
	// Tables and columns are added at most once per build, so their keys need not be remembered for later adds.
	private addBlock(block: readonly CompletionCandidate[]): void {
		for (const candidate of block) {
			if (this.seen.size === 0 || !this.seen.has(`${candidate.kind}\u0000${candidate.label.toLowerCase()}`)) {
				this.out.push(candidate);
			}
		}
	}

	addRoutines(priority: number, ofSchema?: string): void {
		const kind = this.kind;
		for (const routine of this.routines ?? []) {
			if (ofSchema === undefined || routine.schema.toLowerCase() === ofSchema.toLowerCase()) {
				this.add('function', routine.name, () => cachedCandidate(routine, kind, priority, () => routineCandidate(routine, priority, kind)));
			}
		}
	}

	addColumns(of: readonly SchemaTable[], priority: number, boosted = false): void {
		const kind = this.kind;
		if (of === this.schema) {
			this.addBlock(schemaBlock(of, kind, `columns|${boosted ? priority + 5 : priority}`, () => {
				const block: CompletionCandidate[] = [];
				const blockSeen = new Set<string>();
				for (const table of of) {
					for (const column of table.columns) {
						const p = boosted ? priority + 5 : priority;
						const key = column.name.toLowerCase();
						if (column.name !== '' && !blockSeen.has(key)) {
							blockSeen.add(key);
							block.push(cachedCandidate(column, kind, p, () => columnCandidate(table, column, p, kind)));
						}
					}
				}
				return block;
			}));
			return;
		}
		for (const table of of) {
			for (const column of table.columns) {
				const p = boosted ? priority + 5 : priority;
				this.add('column', column.name, () => cachedCandidate(column, kind, p, () => columnCandidate(table, column, p, kind)));
			}
		}
	}

	/** Tables after a schema and a dot are written bare; elsewhere with their schema where it is needed. */
	addTables(of: readonly SchemaTable[], priority: number, qualified = true): void {
		const kind = this.kind;
		const variant = qualified ? 'qualified' : '';
		const make = (table: SchemaTable) =>
			cachedCandidate(table, kind, priority, () => tableCandidate(table, priority, kind, qualified), variant);
		if (of === this.schema) {
			this.addBlock(schemaBlock(of, kind, `tables|${priority}|${variant}`, () => {
				const block: CompletionCandidate[] = [];
				const blockSeen = new Set<string>();
				for (const table of of) {
					const key = table.name.toLowerCase();
					if (table.name !== '' && !blockSeen.has(key)) {
						blockSeen.add(key);
						block.push(make(table));
					}
				}
				return block;
			}));
			return;
		}
		for (const table of of) {
			this.add('table', table.name, () => make(table));
		}
	}

	addFunctions(priority: number): void {
		for (const entry of catalogForKind(this.kind)) {
			this.add('function', entry.name, () => cachedCandidate(entry, null, priority, () => functionCandidate(entry, priority)));
		}
	}

	addKeyword(label: string, detail: string, documentation: string): void {
		this.add('keyword', label, () => {
			const key = `${label}|${detail}`;
			let candidate = keywordCandidates.get(key);
			if (!candidate) {
				candidate = keywordCandidate(label, detail, documentation, 0);
				keywordCandidates.set(key, candidate);
			}
			return candidate;
		});
	}

	addGroupByItems(statement: string): void {
		for (const item of groupByCandidates(statement, this.kind)) {
			this.add(item.kind, item.label, () => item);
		}
	}
}

/** After "name.": the tables and routines of a schema of that name, else the columns of the table the name stands for. */
function addMembers(list: CandidateList, context: CompletionContext, tables: readonly SchemaTable[],
	routines: readonly RoutineInfo[]): void {
	if (!context.qualifier || (tables.length === 0 && routines.length === 0)) {
		return;
	}
	const q = context.qualifier.toLowerCase();
	if (tables.some(t => t.schema.toLowerCase() === q) || routines.some(r => r.schema.toLowerCase() === q)) {
		list.addTables(tables.filter(t => t.schema.toLowerCase() === q), 0, false);
		list.addRoutines(0, q);
	} else {
		const table = resolveQualifierTable(context.qualifier, context, tables);
		if (table) {
			list.addColumns([table], 0);
		}
	}
}

function buildUnique(context: CompletionContext, schema: SchemaTable[] | null, kind: DbKind | null,
	routines: RoutineInfo[] | null): CompletionCandidate[] {
	const list = new CandidateList(schema, kind, routines);
	const hasSchema = schema !== null && schema.length > 0;
	const tables = schema ?? [];

	switch (context.kind) {
		case 'none':
			break;
		case 'member':
			addMembers(list, context, tables, routines ?? []);
			break;
		case 'table':
			list.addTables(tables, 0);
			break;
		case 'column': {
			if (caretInGroupBy(context.beforeCursor, kind)) {
				list.addGroupByItems(context.statement);
			}
			if (hasSchema) {
				const named = referencedTables(context, tables);
				if (named.length > 0) {
					list.addColumns(named, 0);
					list.addTables(named, 1);
				} else {
					list.addColumns(tables, 0, true);
					list.addTables(tables, 6);
				}
			}
			list.addFunctions(2);
			list.addRoutines(2);
			break;
		}
		case 'statementStart':
			for (const [label, detail, documentation] of statementStartKeywords) {
				list.addKeyword(label, detail, documentation);
			}
			break;
		case 'keyword':
			for (const label of clauseKeywords) {
				list.addKeyword(label, 'keyword', `**${label}**`);
			}
			list.addTables(tables, 1);
			list.addFunctions(2);
			list.addRoutines(2);
			break;
		case 'functionArg': {
			if (hasSchema) {
				const named = referencedTables(context, tables);
				if (named.length > 0) {
					list.addColumns(named, 0);
				} else {
					list.addColumns(tables, 0, true);
				}
			}
			list.addFunctions(1);
			list.addRoutines(1);
			break;
		}
		case 'ddl':
			if (DROP_OR_ALTER_TABLE.test(context.statement)) {
				list.addTables(tables, 0);
			} else {
				for (const [label, documentation] of createObjectKeywords) {
					list.addKeyword(label, 'create object', documentation);
				}
			}
			break;
	}

	return list.out;
}

/** The unranked candidates of a context, de-duplicated by kind and label. */
export function buildCompletions(context: CompletionContext, schema: SchemaTable[] | null, kind: DbKind | null,
	routines: RoutineInfo[] | null): CompletionCandidate[] {
	return buildUnique(context, schema, kind, routines);
}

/** 0 equal, 1 prefix (or nothing typed), 2 contains, 3 otherwise; both texts already lower-cased. */
function matchTierLower(word: string, label: string): number {
	if (word === '') {
		return 1;
	}
	if (label === word) {
		return 0;
	}
	if (label.startsWith(word)) {
		return 1;
	}
	return label.includes(word) ? 2 : 3;
}

// Made at its first use: opening a collator takes a while, and the page's
// start-up draws the workbench before any completion is ranked.
let collator: Intl.Collator | null = null;
const labelCollator = (): Intl.Collator => collator ??= new Intl.Collator();

/**
 * A built list prepared for ranking: each candidate's lower-cased label and
 * the order by priority and then label in locale order, found once per
 * build. Ranking then only sorts by match tier, which has four values.
 */
export interface RankableList {
	candidates: readonly CompletionCandidate[];
	lowerLabels: readonly string[];
	/** Candidate indices by priority, then label in locale order. */
	baseOrder: Int32Array;
}

/** Per schema list: the locale order of every label its candidates and the fixed tables can have, found once. */
const labelRanks = new WeakMap<readonly SchemaTable[], Map<string, number>>();

function labelRanksOf(schema: readonly SchemaTable[]): Map<string, number> {
	let ranks = labelRanks.get(schema);
	if (!ranks) {
		const labels = new Set<string>([...clauseKeywords, ...statementStartKeywords.map(k => k[0]), ...createObjectKeywords.map(k => k[0]),
			...catalogForKind(null).map(e => e.name)]);
		for (const table of schema) {
			labels.add(table.name);
			for (const column of table.columns) {
				labels.add(column.name);
			}
		}
		ranks = new Map([...labels].sort(labelCollator().compare).map((label, i) => [label, i]));
		labelRanks.set(schema, ranks);
	}
	return ranks;
}

function prepareRanking(candidates: readonly CompletionCandidate[], schema: readonly SchemaTable[] | null = null): RankableList {
	const ranks = schema ? labelRanksOf(schema) : null;
	const known = candidates.map(c => ranks?.get(c.label) ?? -1);
	// Labels of the schema compare by their known rank; any other label through the collator (the same order).
	const byLabel = candidates.map((_, i) => i).sort((a, b) => (known[a] >= 0 && known[b] >= 0
		? known[a] - known[b] : labelCollator().compare(candidates[a].label, candidates[b].label)));
	const labelOrder = new Int32Array(candidates.length);
	byLabel.forEach((index, position) => {
		labelOrder[index] = position;
	});
	const baseOrder = Int32Array.from(byLabel).sort((a, b) => candidates[a].kindPri - candidates[b].kindPri
		|| labelOrder[a] - labelOrder[b]);
	return { candidates, lowerLabels: candidates.map(c => c.label.toLowerCase()), baseOrder };
}

/** The rank order of a prepared list for a typed word: candidate indices, and each candidate's match tier. */
export interface RankedOrder {
	candidates: readonly CompletionCandidate[];
	/** Candidate indices in rank order. */
	order: Int32Array;
	/** Match tier per candidate index. */
	tiers: Int8Array;
}

/** Match tier first, then the prepared order: a stable split of that order into the four tiers. */
function rankOrder(list: RankableList, typedWord: string): RankedOrder {
	const word = typedWord.toLowerCase();
	const { candidates, lowerLabels, baseOrder } = list;
	const tiers = new Int8Array(candidates.length);
	const starts = [0, 0, 0, 0, 0];
	for (let i = 0; i < candidates.length; i++) {
		const tier = matchTierLower(word, lowerLabels[i]);
		tiers[i] = tier;
		starts[tier + 1]++;
	}
	for (let t = 1; t < starts.length; t++) {
		starts[t] += starts[t - 1];
	}
	const order = new Int32Array(candidates.length);
	for (const index of baseOrder) {
		order[starts[tiers[index]]++] = index;
	}
	return { candidates, order, tiers };
}

const sortTexts: string[] = [];

/** The rank position as sort text: 1-based, zero-padded to four digits (made once per position). */
export function rankSortText(position: number): string {
	let text = sortTexts[position];
	if (text === undefined) {
		text = String(position + 1).padStart(4, '0');
		sortTexts[position] = text;
	}
	return text;
}

function rankedCandidates({ candidates, order, tiers }: RankedOrder): CompletionCandidate[] {
	return Array.from(order, (index, position) => {
		const c = candidates[index];
		const ranked: CompletionCandidate = {
			label: c.label, detail: c.detail, documentation: c.documentation, kind: c.kind, insertText: c.insertText,
			sortText: rankSortText(position), matchTier: tiers[index], kindPri: c.kindPri,
		};
		if (c.insertTextRules) {
			ranked.insertTextRules = c.insertTextRules;
		}
		if (c.filterText !== undefined) {
			ranked.filterText = c.filterText;
		}
		return ranked;
	});
}

/** The candidates in rank order: match tier, then priority, then label in locale order; nothing is dropped. */
export function rankCompletions(candidates: readonly CompletionCandidate[], typedWord: string): CompletionCandidate[] {
	return rankedCandidates(rankOrder(prepareRanking(candidates), typedWord));
}

/**
 * What decides the unranked list, besides the schema, routines and kind
 * objects themselves: the context kind, qualifier, database kind and table
 * references, and the statement text only where the list is made from it
 * (the GROUP BY items). So while a word is typed in a statement, the list
 * built for its first letter serves every further keystroke.
 */
export function completionMemoKey(context: CompletionContext, kind: DbKind | null): string {
	let refs = '';
	for (const [name, value] of context.tableRefs) {
		refs += `${name}=${value};`;
	}
	const inGroupBy = caretInGroupBy(context.beforeCursor, kind);
	let statement = '';
	if (context.kind === 'column' && inGroupBy) {
		statement = context.statement;
	} else if (context.kind === 'ddl') {
		statement = DROP_OR_ALTER_TABLE.test(context.statement) ? 'drop-or-alter-table' : '';
	}
	let key = [context.kind, context.qualifier ?? '', context.qualifierKind ?? '', kind ?? '', refs, statement].join('|');
	if (inGroupBy) {
		key += `|gb:${[...groupByExpressions(context.statement, kind)].join('\u0001')}`;
	}
	return key;
}

interface Memo {
	key: string;
	schema: SchemaTable[] | null;
	routines: RoutineInfo[] | null;
	kind: DbKind | null;
	list: RankableList;
}

let memo: Memo | null = null;

/** Whether the last `completionsFor` call built its list afresh (for measurements). */
export let lastCompletionsRebuilt = false;

/** The rank order of a context's candidates, rebuilding the unranked list only when the key, schema, routines or kind changed. */
export function completionOrderFor(context: CompletionContext, schema: SchemaTable[] | null,
	current: { kind: DbKind | null; routines: RoutineInfo[] | null }): RankedOrder {
	const key = completionMemoKey(context, current.kind);
	lastCompletionsRebuilt = !(memo && memo.key === key && memo.schema === schema && memo.routines === current.routines
		&& memo.kind === current.kind);
	if (lastCompletionsRebuilt) {
		const built = buildCompletions(context, schema, current.kind, current.routines);
		// The same candidates as last time (a whole schema's columns in another statement): their order is known.
		const previous = memo?.list.candidates;
		const same = previous !== undefined && previous.length === built.length && built.every((c, i) => c === previous[i]);
		memo = { key, schema, routines: current.routines, kind: current.kind, list: same ? memo!.list : prepareRanking(built, schema) };
	}
	return rankOrder(memo!.list, context.typedWord);
}

/** Ranked candidates, rebuilding the unranked list only when the key, schema, routines or kind changed. */
export function completionsFor(context: CompletionContext, schema: SchemaTable[] | null,
	current: { kind: DbKind | null; routines: RoutineInfo[] | null }): CompletionCandidate[] {
	return rankedCandidates(completionOrderFor(context, schema, current));
}
