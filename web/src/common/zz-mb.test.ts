import { test } from 'vitest';
import { widestTexts } from './columnFit';
test('t', () => {
  const rows: any[] = [];
  for (let i = 0; i < 100_000; i++) rows.push([i, (i * 7919) % 100_003, `name ${i % 977}`, (i % 1000) / 8, `${(i % 10_000) / 100}.25`, `2024-01-${String(1 + (i % 28)).padStart(2, '0')} 10:00:00`, i % 13 === 0 ? null : 'x'.repeat(i % 40), i % 2 === 0, i * 3, `0x${(i & 0xffff).toString(16).toUpperCase().padStart(4, '0')}`]);
  const res: Record<string, number> = {};
  for (let k = 0; k < 8; k++) {
    for (const cols of [[0,1,8],[2],[3],[4],[5],[6],[7],[9], [0,1,2,3,4,5,6,7,8,9]]) {
      const sub = rows.map(r => cols.map(c => r[c]));
      const t0 = performance.now(); widestTexts(sub, cols.length); const t = performance.now() - t0;
      res[cols.join(',')] = Math.min(res[cols.join(',')] ?? 1e9, t);
    }
  }
  console.log(JSON.stringify(res));
});
