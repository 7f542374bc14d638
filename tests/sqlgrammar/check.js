#!/usr/bin/env node
// Reads the journals the scripted client libraries kept in one folder during
// a test run (VELMORIX_STANDIN_KEEP), writes each kind's distinct statements
// beside them for reading, and parses those of SQL Server and DB2 with
// node-sql-parser. A statement the grammar refuses fails the check unless a
// reviewed gap of the parser (gaps.js) explains it; see README.md.
'use strict';

const fs = require('fs');
const path = require('path');
const { GAPS } = require('./gaps');

// Kind as the stand-in names its file -> the parser's dialect.
const DIALECTS = { MSSQL: 'transactsql', DB2: 'db2' };
const RS = '\x1e\n';

// null when the grammar reads the text as the statement it begins with.
// The grammar falls back to reading unknown words as a variable assignment
// ("SELEC A FROM T" as three of them): such a reading, or one of another
// kind than the first word names, is a refusal too.
function parserFor(dialect) {
  const { Parser } = require(`node-sql-parser/build/${dialect}`);
  const parser = new Parser();
  return (text) => {
    let ast;
    try {
      ast = parser.astify(text, { database: dialect });
    } catch (e) {
      return String(e.message || e).split('\n')[0].slice(0, 200);
    }
    const statements = Array.isArray(ast) ? ast : [ast];
    const first = (/^\w+/.exec(text) || [''])[0].toLowerCase();
    const want = first === 'with' ? 'select' : first;
    for (let i = 0; i < statements.length; i++) {
      const type = statements[i] && statements[i].type;
      if (!type) return `read as ${JSON.stringify(statements[i]).slice(0, 80)}, not as a statement`;
      if (i === 0 && type !== want) return `read as ${type}, not as ${first}`;
    }
    return null;
  };
}

// The statement texts of one journal: ODBC EXEC/PREPARE lines, OCI prepares.
// Catalogue calls ("EXEC SQLColumns ...") are functions, not SQL.
function statementsOf(kind, text) {
  const out = [];
  for (const record of text.split(RS)) {
    let m;
    if (kind === 'ORACLE') {
      m = /^OCIStmtPrepare syntax=\d+ mode=\d+ sql=([\s\S]*)$/.exec(record);
    } else {
      m = /^(?:EXEC|PREPARE) ([\s\S]*)$/.exec(record);
      if (m && /^SQL[A-Z][A-Za-z]+ /.test(m[1])) m = null;
    }
    if (m && m[1].trim() !== '') out.push(m[1]);
  }
  return out;
}

// What the grammar reads: parameter markers become a literal (the parser
// knows no "?"), runs of blanks one blank; quoted text stays as it is.
function normalise(text) {
  let out = '';
  let quote = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      out += c;
      if (c === quote) quote = null;
    } else if (c === "'" || c === '"') {
      quote = c;
      out += c;
    } else if (c === '?') {
      out += '1';
    } else if (/\s/.test(c)) {
      if (!out.endsWith(' ')) out += ' ';
    } else {
      out += c;
    }
  }
  return out.trim().replace(/;$/, '').trim();
}

// null when the text parses; else why it was refused, or the gap that
// explains it. A gap with `strip` is taken out of the text and the rest must
// parse; a gap without one is a kind of statement the grammar lacks.
function judge(kind, parse, text) {
  const error = parse(text);
  if (!error) return null;
  const gaps = GAPS.filter((g) => g.kind === kind);
  let reduced = text;
  const used = [];
  let whole = null;
  for (const g of gaps) {
    if (!g.pattern.test(reduced)) continue;
    used.push(g);
    if (g.strip === undefined) {
      whole = g;
      break;
    }
    const all = new RegExp(g.pattern.source, g.pattern.flags.includes('g') ? g.pattern.flags : g.pattern.flags + 'g');
    reduced = normalise(reduced.replace(all, g.strip));
  }
  if (whole) return { gap: whole, used };
  if (!used.length) return { refused: error };
  const rest = parse(reduced);
  if (rest) return { refused: `${error}\n    without the known gaps (${used.map((g) => g.name).join(', ')}): ${reduced}\n    ${rest}` };
  return { gap: used[0], used };
}

// Every gap is checked against its own example: it must match, the grammar
// must refuse it, and with the gap taken out (if it has a strip) it must parse.
function checkGaps(parsers) {
  const faults = [];
  const names = new Set();
  for (const g of GAPS) {
    if (names.has(g.name)) faults.push(`gap ${g.name}: named twice`);
    names.add(g.name);
    if (!g.name || !g.reason || !g.example || !(g.pattern instanceof RegExp) || !DIALECTS[g.kind]) {
      faults.push(`gap ${g.name}: needs a name, a kind with a grammar, a pattern, a reason and an example`);
      continue;
    }
    const parse = parsers[DIALECTS[g.kind]];
    const example = normalise(g.example);
    if (!g.pattern.test(example)) faults.push(`gap ${g.name}: its pattern misses its example`);
    if (!parse(example)) faults.push(`gap ${g.name}: the grammar now reads its example; the gap is no longer one`);
    const verdict = judge(g.kind, parse, example);
    if (!verdict || verdict.refused) faults.push(`gap ${g.name}: its example is not explained: ${verdict && verdict.refused}`);
  }
  return faults;
}

function main() {
  const dir = process.argv[2];
  const out = process.argv[3] || dir;
  if (!dir) {
    console.error('usage: check.js <journal folder> [<folder for the statement lists>]');
    process.exit(2);
  }
  const byKind = new Map();
  const files = fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.journal')) : [];
  for (const f of files) {
    const kind = f.split('.')[0];
    if (!byKind.has(kind)) byKind.set(kind, new Map());
    const seen = byKind.get(kind);
    for (const s of statementsOf(kind, fs.readFileSync(path.join(dir, f), 'latin1')))
      seen.set(s, (seen.get(s) || 0) + 1);
  }

  const parsers = {};
  for (const dialect of Object.values(DIALECTS)) parsers[dialect] = parserFor(dialect);
  const faults = checkGaps(parsers);

  for (const [kind, seen] of [...byKind].sort()) {
    const dialect = DIALECTS[kind];
    const lines = [];
    let parsed = 0;
    const gapCounts = new Map();
    for (const [text, times] of [...seen].sort()) {
      let note = '';
      if (dialect) {
        const verdict = judge(kind, parsers[dialect], normalise(text));
        if (!verdict) {
          parsed++;
        } else if (verdict.gap) {
          for (const g of verdict.used) gapCounts.set(g.name, (gapCounts.get(g.name) || 0) + 1);
          note = ` -- known gap: ${verdict.used.map((g) => g.name).join(', ')}`;
        } else {
          note = ' -- REFUSED';
          faults.push(`${kind} statement refused by the ${dialect} grammar:\n    ${text}\n    ${verdict.refused}`);
        }
      }
      lines.push(`-- sent ${times} time${times === 1 ? '' : 's'}${note}\n${text}\n`);
    }
    fs.mkdirSync(out, { recursive: true });
    fs.writeFileSync(path.join(out, `${kind}.statements.sql`), lines.join('\n') + '\n', 'latin1');
    if (dialect) {
      const gaps = [...gapCounts].map(([n, c]) => `${n} ${c}`).join(', ');
      console.log(`${kind}: ${seen.size} distinct statements, ${parsed} parsed by ${dialect}` +
                  (gaps ? `; known gaps: ${gaps}` : ''));
    } else {
      console.log(`${kind}: ${seen.size} distinct statements kept for reading (no grammar)`);
    }
  }
  if (!byKind.size) console.log(`no journal in ${dir}: no test on a scripted library ran`);
  for (const f of faults) console.error(f);
  process.exit(faults.length ? 1 : 0);
}

main();
