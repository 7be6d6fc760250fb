// Big plans for the plan benchmarks: a tree of n operators, each with up to
// three children, every subtree cost its own cost plus its children's, scans
// on tables, a warning on every tenth operator (a hundred distinct texts).

const kinds = ['Hash Match', 'Clustered Index Scan', 'Nested Loops', 'Index Seek', 'Table Scan', 'Sort', 'Compute Scalar'];

function tree(n) {
	const nodes = [];
	for (let i = 0; i < n; i++) {
		nodes.push({ id: i + 1, parent: i === 0 ? 0 : Math.floor((i - 1) / 3) + 1, own: ((i * 7919) % 1000) / 1e4, subtree: 0, children: [] });
	}
	for (let i = n - 1; i >= 0; i--) {
		const node = nodes[i];
		node.subtree += node.own;
		if (node.parent > 0) {
			nodes[node.parent - 1].subtree += node.subtree;
			nodes[node.parent - 1].children.unshift(node);
		}
	}
	return nodes;
}

/** SHOWPLAN_ALL's answer as the page gets it: the statement row, then one row per operator. */
export function showplanResults(n) {
	const columns = ['StmtText', 'StmtId', 'NodeId', 'Parent', 'PhysicalOp', 'LogicalOp', 'Argument', 'EstimateRows', 'TotalSubtreeCost', 'Warnings'];
	const nodes = tree(n);
	const rows = [['SELECT 1', 1, 0, 0, null, null, '', null, nodes[0].subtree, null]];
	for (const [i, node] of nodes.entries()) {
		const op = kinds[i % kinds.length];
		rows.push([`|--${op}`, 1, node.id, node.parent, op, op, `OBJECT:([Shop].[dbo].[T${i % 50}].[IX_${i}])`, (i % 1000) * 1.5,
			node.subtree, i % 10 === 0 ? `NO STATS:([Shop].[dbo].[T${i % 1000}])` : null]);
	}
	return [{ columns, rows, duration_ms: 1, rows_affected: null, messages: [] }];
}

/** EXPLAIN (FORMAT JSON)'s text for the same tree. */
export function explainText(n) {
	const nodes = tree(n);
	const json = node => ({
		'Node Type': node.children.length ? 'Hash Join' : 'Seq Scan', 'Relation Name': node.children.length ? undefined : `t${node.id % 50}`,
		'Total Cost': node.subtree, 'Plan Rows': node.id % 1000, ...(node.children.length ? { Plans: node.children.map(json) } : {}),
	});
	return JSON.stringify([{ Plan: json(nodes[0]) }]);
}
