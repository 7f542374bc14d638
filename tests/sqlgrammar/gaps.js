// Constructs the statements use that are valid for their database and that
// node-sql-parser's grammar of it cannot read. Each was checked by hand
// against the database's own syntax; keep the list short and the patterns
// narrow. `strip`: what the construct is replaced by before the rest of the
// statement is parsed again (a gap without it is a whole kind of statement
// the grammar lacks). Patterns see the statement as check.js normalises it:
// markers as 1, runs of blanks as one blank.
'use strict';

const GAPS = [
  // ---- SQL Server (transactsql) ----
  {
    name: 'session-variable',
    kind: 'MSSQL',
    pattern: /@@(SPID|VERSION|SERVERNAME)\b/i,
    strip: '1',
    reason: 'the grammar reads @@ variables only in a bare select list',
    example: 'DELETE FROM ZIX_PARAM WHERE PARAM_SESSION = @@SPID',
  },
  {
    name: 'named-default',
    kind: 'MSSQL',
    pattern: /\bCONSTRAINT \w+ DEFAULT\b/i,
    strip: 'DEFAULT',
    reason: 'a named inline default (CONSTRAINT name DEFAULT value) is T-SQL column syntax the grammar lacks',
    example: "ALTER TABLE dbo.T ADD CITY VARCHAR(8) NOT NULL CONSTRAINT T_CITY_DF DEFAULT '        '",
  },
  {
    name: 'add-column-list',
    kind: 'MSSQL',
    pattern: /(?<=^ALTER TABLE \S+ ADD .*) ?, ?(?=\w+ [A-Z]+\b)/i,
    strip: ', ADD ',
    reason: 'T-SQL adds several columns after one ADD; the grammar wants ADD before each',
    example: 'ALTER TABLE dbo.T ADD A VARCHAR(3) NULL ,N FLOAT NULL',
  },
  {
    name: 'table-compression',
    kind: 'MSSQL',
    pattern: /\) WITH\( DATA_COMPRESSION = (ROW|PAGE) \) ?$/i,
    strip: ')',
    reason: 'the data compression option after CREATE TABLE is T-SQL table syntax the grammar lacks',
    example: "CREATE TABLE dbo.T(A VARCHAR(3) NOT NULL DEFAULT '   ') WITH( DATA_COMPRESSION = ROW ) ",
  },
  {
    name: 'option-recompile',
    kind: 'MSSQL',
    pattern: / OPTION \(RECOMPILE\)$/i,
    strip: '',
    reason: 'query hints (OPTION (...)) at the end of a select are not in the grammar',
    example: 'SELECT TOP 250 R_E_C_N_O_ FROM dbo.T WHERE (B > 5) ORDER BY A,R_E_C_N_O_ OPTION (RECOMPILE)',
  },
  {
    name: 'procedure-call',
    kind: 'MSSQL',
    pattern: /^(EXEC(UTE)? )?sp_\w+ /i,
    reason: 'system procedures called with positional literals (and sp_rename without EXEC as the first statement of a batch) are not in the grammar',
    example: "sp_rename 'T.CITY', 'TMPC0'",
  },
  {
    name: 'dbcc',
    kind: 'MSSQL',
    pattern: /^DBCC \w+\(/i,
    reason: 'the grammar has no DBCC commands (the index rebuild after an add refused with 511)',
    example: "DBCC DBREINDEX('dbo.T')",
  },
  {
    name: 'trigger',
    kind: 'MSSQL',
    pattern: /^(CREATE|DROP|ENABLE|DISABLE) TRIGGER /i,
    reason: 'the grammar has no CREATE, DROP, ENABLE or DISABLE TRIGGER',
    example: 'DISABLE TRIGGER T_STAMP ON T',
  },
  {
    name: 'batch-block',
    kind: 'MSSQL',
    pattern: /^DECLARE @\w+ /i,
    reason: 'a batch of DECLARE, SET and WHILE ... BEGIN ... END is beyond the grammar',
    example: 'DECLARE @BatchSize INT, @MinRecno BIGINT; SET @BatchSize = 4096;',
  },
  {
    name: 'drop-qualified-index',
    kind: 'MSSQL',
    pattern: /^DROP (INDEX|STATISTICS) \w+\.\w+$/i,
    reason: 'DROP INDEX table.index and DROP STATISTICS table.statistics are not in the grammar',
    example: 'DROP STATISTICS T.ST_NC',
  },
  {
    name: 'kill',
    kind: 'MSSQL',
    pattern: /^KILL \d+$/i,
    reason: 'KILL is not in the grammar (it reads the words as assignments)',
    example: 'KILL 61',
  },
  {
    name: 'identity-insert',
    kind: 'MSSQL',
    pattern: /^SET IDENTITY_INSERT \S+ (ON|OFF)$/i,
    reason: 'SET IDENTITY_INSERT is not in the grammar',
    example: 'SET IDENTITY_INSERT T ON',
  },

  // ---- DB2 (db2) ----
  {
    name: 'read-only',
    kind: 'DB2',
    pattern: / ?FOR READ ONLY$/i,
    strip: '',
    reason: 'the read-only clause of a select is not in the grammar',
    example: 'SELECT TABNAME FROM SYSCAT.TABLES WHERE TABNAME = ? FOR READ ONLY',
  },
  {
    name: 'optimize-for',
    kind: 'DB2',
    pattern: / OPTIMIZE FOR \d+ ROWS\b/i,
    strip: '',
    reason: 'the optimize-for clause of a select is not in the grammar',
    example: 'SELECT R_E_C_N_O_ FROM DBUSER.T ORDER BY R_E_C_N_O_ FETCH FIRST 40 ROWS ONLY OPTIMIZE FOR 40 ROWS',
  },
  {
    name: 'table-function',
    kind: 'DB2',
    pattern: /\bTABLE ?\(SYSPROC\.\w+\([^()]*\)\)/i,
    strip: 'SYSFUN_RESULT',
    reason: 'a table function in FROM (TABLE(f(...))) is not in the grammar',
    example: 'select HOST_NAME from table(SYSPROC.ENV_GET_SYSTEM_RESOURCES())',
  },
  {
    name: 'session-schema',
    kind: 'DB2',
    pattern: /\bSESSION\./i,
    strip: 'SESSION_.',
    reason: 'SESSION is a keyword to the grammar, but the schema of declared temporary tables to DB2',
    example: 'DELETE FROM SESSION.TMPSC1',
  },
  {
    name: 'session-user',
    kind: 'DB2',
    pattern: /\bSESSION_USER\b/i,
    strip: "'U'",
    reason: 'the special register SESSION_USER is not in the grammar',
    example: "SELECT PRIVILEGE FROM SYSIBMADM.PRIVILEGES WHERE AUTHID = SESSION_USER AND AUTHIDTYPE = 'U'",
  },
  {
    name: 'lob-type',
    kind: 'DB2',
    pattern: /\b(BLOB|CLOB)\(\d+\)/i,
    strip: 'VARCHAR(10)',
    reason: 'the large-object types BLOB(n) and CLOB(n) are not in the grammar',
    example: 'CREATE TABLE DBUSER.T1(A BLOB(1048576),R_E_C_N_O_ INTEGER NOT NULL DEFAULT 0)',
  },
  {
    name: 'keyword-table-name',
    kind: 'DB2',
    pattern: /\.FULL\b/i,
    strip: '.FULL_',
    reason: 'a test table named FULL, a keyword to the grammar but a plain name to DB2',
    example: 'SELECT MAX(R_E_C_N_O_) FROM DBUSER.FULL',
  },
  {
    name: 'table-storage',
    kind: 'DB2',
    pattern: /\) (IN \w+ )?(INDEX IN \w+ )?COMPRESS YES$|\) IN \w+( INDEX IN \w+)?$/i,
    strip: ')',
    reason: 'the table-space and compression clauses after CREATE TABLE are not in the grammar',
    example: "CREATE TABLE DBUSER.ZIX_SP(SP_NOME VARCHAR(20) NOT NULL DEFAULT ' ') COMPRESS YES",
  },
  {
    name: 'alter-column',
    kind: 'DB2',
    pattern: /^ALTER TABLE \S+ ALTER (COLUMN )?\w+ SET DATA TYPE /i,
    reason: 'ALTER [COLUMN] c SET DATA TYPE is not in the grammar',
    example: 'ALTER TABLE DBUSER.T1 ALTER A SET DATA TYPE VARCHAR(20)',
  },
  {
    name: 'repeated-add',
    kind: 'DB2',
    pattern: /^ALTER TABLE \S+ ADD .* ADD \w+ /i,
    reason: 'DB2 repeats ADD without a comma between the clauses',
    example: "ALTER TABLE DBUSER.T1 ADD B DOUBLE NOT NULL DEFAULT 0.0 ADD C VARCHAR(4) NOT NULL DEFAULT '    '",
  },
  {
    name: 'drop-primary-key',
    kind: 'DB2',
    pattern: /^ALTER TABLE \S+ DROP PRIMARY KEY$/i,
    reason: 'ALTER TABLE ... DROP PRIMARY KEY is not in the grammar',
    example: 'ALTER TABLE DBUSER.T1 DROP PRIMARY KEY',
  },
  {
    name: 'comment-on',
    kind: 'DB2',
    pattern: /^COMMENT ON TABLE /i,
    reason: 'COMMENT ON is not in the grammar',
    example: "COMMENT ON TABLE DBUSER.T1_BKP IS 'copied back'",
  },
  {
    name: 'index-ddl',
    kind: 'DB2',
    pattern: /^(CREATE (UNIQUE )?INDEX|DROP INDEX) /i,
    reason: 'the grammar has no CREATE INDEX or DROP INDEX',
    example: 'CREATE UNIQUE INDEX T1_PK ON T1(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW REVERSE SCANS',
  },
  {
    name: 'sequence-trigger-ddl',
    kind: 'DB2',
    pattern: /^(CREATE|DROP) (SEQUENCE|TRIGGER) /i,
    reason: 'the grammar has no sequences and no triggers',
    example: 'CREATE SEQUENCE T1_SEQ AS INTEGER START WITH 42 ORDER',
  },
  {
    name: 'lock-timeout',
    kind: 'DB2',
    pattern: /^SET CURRENT LOCK TIMEOUT \d+$/i,
    reason: 'the special register CURRENT LOCK TIMEOUT is not in the grammar',
    example: 'SET CURRENT LOCK TIMEOUT 5',
  },
];

module.exports = { GAPS };
