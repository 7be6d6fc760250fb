// Generated SQL statements for the formatter's checks (test support; the page
// never imports this). A seeded generator writes statements of each kind with
// the constructs the re-flow treats specially: select lists with aliases,
// joins and applies, derived tables, nested conditions, subqueries, CTEs,
// ORDER BY with OFFSET/FETCH or LIMIT, comments on head lines and in bodies,
// negative numbers after operators, and each dialect's quoting (backslash
// escapes, E strings, dollar bodies, brackets with "]]", doubled quotes),
// strings and comments over line breaks included, all joined by random white
// space.

import type { DbKind } from './records';

/** A small seeded generator (mulberry32). */
function random(seed: number): () => number {
	let state = seed >>> 0;
	return () => {
		state = (state + 0x6d2b79f5) >>> 0;
		let t = state;
		t = Math.imul(t ^ (t >>> 15), t | 1);
		t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
		return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
	};
}

class Writer {
	private readonly next: () => number;

	constructor(seed: number, readonly kind: DbKind | null) {
		this.next = random(seed);
	}

	chance(p: number): boolean {
		return this.next() < p;
	}

	int(n: number): number {
		return Math.floor(this.next() * n);
	}

	pick<T>(items: readonly T[]): T {
		return items[this.int(items.length)];
	}

	list(min: number, max: number, item: () => string): string[] {
		return Array.from({ length: min + this.int(max - min + 1) }, item);
	}

	/** White space between two tokens: mostly a blank, sometimes line breaks and tabs. */
	gap(): string {
		return this.pick([' ', ' ', ' ', '  ', '\n', '\n  ', '\t', ' \n\t ']);
	}

	/** Tokens joined by random white space; a line comment carries its own line break. */
	join(tokens: string[]): string {
		return tokens.filter(t => t !== '').map((t, n) => (n === 0 ? t : this.gap() + t)).join('');
	}

	lineComment(): string {
		const text = this.pick(['note', 'a, b (c', "it's", 'SELECT x FROM y', '-- twice', '/* not a block']);
		return this.kind === 'mysql' && this.chance(0.3) ? `# ${text}\n` : `-- ${text}\n`;
	}

	blockComment(): string {
		return this.pick(['/* c */', '/* a, (b */', '/* one\n   two FROM x */', "/* it's */", '/**/']);
	}

	maybeComment(p = 0.08): string {
		if (!this.chance(p)) {
			return '';
		}
		return this.chance(0.5) ? this.lineComment() : this.blockComment();
	}

	name(): string {
		const plain = this.pick(['a', 'b', 'c', 'id', 'name', 'total', 'x1', 'order_id', 'Amount', 'status']);
		if (!this.chance(0.15)) {
			return plain;
		}
		switch (this.kind) {
			case 'sqlserver': return this.pick(['[a b]', '[x]]y]', '[from]', '[c,(d]', '"q""r"']);
			case 'mysql': return this.pick(['`a b`', '`x``y`', '`from`', '`c,(d`']);
			case 'sqlite': return this.pick(['[a b]', '"q""r"', '`x``y`', '"c,(d"']);
			default: return this.pick(['"a b"', '"q""r"', '"from"', '"c,(d"']);
		}
	}

	table(): string {
		const base = this.pick(['t', 'users', 'orders', 'items', 'log']);
		return this.kind === 'sqlserver' && this.chance(0.3) ? `dbo.${base}` : base;
	}

	column(): string {
		return this.chance(0.4) ? `${this.pick(['t', 'u', 'o'])}.${this.name()}` : this.name();
	}

	string(): string {
		const plain = this.pick(["'x'", "'a, b'", "'(c'", "'it''s'", "'--x'", "'/* y'", "'SELECT FROM'", "''"]);
		if (this.chance(0.1)) {
			return this.pick(["'line one\nFROM two'", "'a,\n  b'", "'x\n\n  WHERE y'"]);
		}
		if (!this.chance(0.25)) {
			return plain;
		}
		switch (this.kind) {
			case 'mysql': return this.pick(["'it\\'s, (x'", '"a\\"b, c"', "'back\\\\'", "'\\'--'"]);
			case 'postgres': return this.pick(["E'it\\'s, (x'", "E'a\\\\'", '$$a, (b$$', "$q$it's $$ FROM$q$", '$$one\nFROM two$$', "'a\\'"]);
			case 'sqlserver': return this.pick(["N'x, y'", "N'it''s'"]);
			default: return plain;
		}
	}

	number(): string {
		return this.pick(['1', '0', '42', '-5', '3.25', '-0.5', '1000']);
	}

	operand(depth: number): string {
		const r = this.int(10);
		if (r < 4) {
			return this.column();
		}
		if (r < 6) {
			return this.number();
		}
		if (r < 7) {
			return this.string();
		}
		if (r < 8 && depth < 2) {
			return `${this.pick(['COUNT', 'COALESCE', 'MAX', 'ABS', 'LOWER'])}(${this.list(1, 3, () => this.operand(depth + 1)).join(', ')})`;
		}
		if (r < 9 && depth < 2) {
			return this.join(['CASE', 'WHEN', this.condition(depth + 1), 'THEN', this.operand(depth + 1), 'ELSE', this.operand(depth + 1), 'END']);
		}
		return this.join(['(', this.expression(depth + 1), ')']);
	}

	expression(depth: number): string {
		if (depth > 2 || this.chance(0.5)) {
			return this.operand(depth);
		}
		const op = this.pick(['+', '-', '*', '/', '-', '||']);
		const right = this.chance(0.3) ? `-${this.pick(['1', '5', 'x', '(2)'])}` : this.operand(depth + 1);
		return this.join([this.operand(depth + 1), op, right]);
	}

	condition(depth: number): string {
		const r = this.int(12);
		let single: string;
		if (r < 5) {
			single = this.join([this.expression(depth + 1), this.pick(['=', '<>', '<', '>=', '!=']), this.expression(depth + 1)]);
		} else if (r < 6) {
			single = this.join([this.column(), this.pick(['IN', 'NOT IN']), '(', this.list(1, 4, () => this.number()).join(', '), ')']);
		} else if (r < 7 && depth < 2) {
			single = this.join([this.pick(['EXISTS', 'NOT EXISTS']), '(', this.select(depth + 1), ')']);
		} else if (r < 8 && depth < 2) {
			single = this.join([this.column(), 'IN', '(', this.select(depth + 1), ')']);
		} else if (r < 9) {
			single = this.join([this.column(), 'LIKE', this.string()]);
		} else if (r < 10) {
			single = this.join([this.column(), 'IS', this.pick(['NULL', 'NOT NULL'])]);
		} else {
			single = this.join([this.column(), 'BETWEEN', this.number(), 'AND', this.number()]);
		}
		if (depth > 2 || this.chance(0.45)) {
			return single;
		}
		const parts = [single];
		for (const _ of this.list(1, 3, () => '')) {
			const next = this.chance(0.35) ? this.join(['(', this.condition(depth + 1), ')']) : this.condition(depth + 1);
			parts.push(this.maybeComment(0.05), this.pick(['AND', 'OR']), next);
		}
		return this.join(parts);
	}

	selectItem(depth: number): string {
		const expression = this.chance(0.1) && depth < 2 ? this.join(['(', this.select(depth + 1), ')']) : this.expression(depth + 1);
		const alias = this.chance(0.45) ? this.join([this.pick(['AS', 'as']), this.name()]) : '';
		return this.join([expression, alias, this.maybeComment(0.04)]);
	}

	fromItem(depth: number): string {
		if (depth < 2 && this.chance(0.2)) {
			return this.join(['(', this.select(depth + 1), ')', this.pick(['AS d', 'd2', 'AS x'])]);
		}
		return this.join([this.table(), this.pick(['', '', 't', 'AS u', 'o'])]);
	}

	join_(depth: number): string {
		const apply = this.kind === 'sqlserver' && this.chance(0.25);
		if (apply) {
			const keyword = this.pick(['CROSS APPLY', 'OUTER APPLY']);
			if (this.chance(0.5)) {
				const args = this.list(1, 6, () => (this.chance(0.2) ? `'${'z'.repeat(10 + this.int(40))}'` : this.operand(2)));
				return this.join([keyword, `dbo.fn(${args.join(', ')})`, this.pick(['f', 'AS g', ''])]);
			}
			return this.join([keyword, '(', this.select(depth + 1), ')', this.pick(['AS a', 'z'])]);
		}
		const keyword = this.pick(['JOIN', 'INNER JOIN', 'LEFT JOIN', 'LEFT OUTER JOIN', 'RIGHT JOIN', 'CROSS JOIN']);
		const target = this.fromItem(depth);
		return keyword === 'CROSS JOIN'
			? this.join([keyword, target])
			: this.join([keyword, target, 'ON', this.condition(depth + 1), this.maybeComment(0.05)]);
	}

	select(depth: number): string {
		const parts: string[] = ['SELECT', this.maybeComment(0.05)];
		if (this.chance(0.15)) {
			parts.push('DISTINCT');
		}
		if (this.kind === 'sqlserver' && this.chance(0.15)) {
			parts.push('TOP 10');
		}
		parts.push(this.list(1, 5, () => this.selectItem(depth)).join(this.pick([', ', ',\n', ' , '])));
		parts.push('FROM', this.maybeComment(0.04), this.list(1, this.chance(0.8) ? 1 : 3, () => this.fromItem(depth)).join(', '));
		parts.push(...this.list(0, 3, () => this.join_(depth)));
		if (this.chance(0.7)) {
			parts.push('WHERE', this.maybeComment(0.05), this.condition(depth));
		}
		if (this.chance(0.2)) {
			parts.push('GROUP BY', this.list(1, 3, () => this.column()).join(', '));
			if (this.chance(0.5)) {
				parts.push('HAVING', this.join(['COUNT(*)', '>', this.number()]));
			}
		}
		if (depth === 0 && this.chance(0.4)) {
			parts.push('ORDER BY', this.maybeComment(0.05), this.list(1, 3, () => this.join([this.column(), this.pick(['', 'ASC', 'DESC'])])).join(', '));
			parts.push(this.paging());
		}
		return this.join(parts);
	}

	paging(): string {
		switch (this.kind) {
			case 'sqlserver':
				return this.pick(['', 'OFFSET 10 ROWS', 'OFFSET 5 ROWS FETCH NEXT 10 ROWS ONLY', 'OFFSET 0 ROWS -- skip none\nFETCH FIRST 1 ROW ONLY']);
			case 'postgres':
				return this.pick(['', 'LIMIT 5', 'LIMIT 5 OFFSET 10', 'OFFSET 2 ROWS FETCH FIRST 3 ROWS ONLY']);
			default:
				return this.pick(['', 'LIMIT 5', 'LIMIT 5 OFFSET 10']);
		}
	}

	statement(): string {
		const r = this.int(10);
		if (r < 5) {
			return this.select(0);
		}
		if (r < 6) {
			return this.join(['WITH', 'cte', 'AS', '(', this.select(1), ')', this.select(0)]);
		}
		if (r < 7) {
			return this.join([this.select(1), this.pick(['UNION', 'UNION ALL', 'EXCEPT']), this.select(1)]);
		}
		if (r < 8) {
			const values = this.list(1, 3, () => `(${this.list(2, 2, () => this.operand(2)).join(', ')})`);
			return this.join(['INSERT INTO', this.table(), '(a, b)', 'VALUES', values.join(', ')]);
		}
		if (r < 9) {
			const sets = this.list(1, 3, () => this.join([this.name(), '=', this.expression(1)]));
			return this.join(['UPDATE', this.table(), 'SET', sets.join(', '), 'WHERE', this.condition(1)]);
		}
		return this.join(['DELETE FROM', this.table(), 'WHERE', this.condition(1)]);
	}
}

/** `count` statements for the kind, the same ones for the same seed. */
export function sampleStatements(kind: DbKind | null, count: number, seed = 20): string[] {
	const writer = new Writer(seed * 7919 + ['sqlserver', 'postgres', 'mysql', 'sqlite', null].indexOf(kind), kind);
	return Array.from({ length: count }, () => writer.statement());
}
