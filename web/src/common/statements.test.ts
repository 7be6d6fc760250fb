import { describe, expect, test } from 'vitest';
import type { DbKind } from './records';
import { scriptFailureText, splitStatements, statementAtOffset, statementsToRun } from './statements';

const texts = (sql: string, kind: DbKind | null = null) => splitStatements(sql, kind).map(s => s.text);

describe('splitStatements', () => {
	test.each<[string, string, string[]]>([
		['empty text', '', []],
		['white space only', ' \n\t\u00a0\u2028\ufeff ', []],
		['plain statements, semicolon kept', 'SELECT 1;SELECT 2;', ['SELECT 1;', 'SELECT 2;']],
		['quotes, backticks and brackets hide semicolons', "SELECT ';' AS a; SELECT [x;y]; SELECT \"a;b\", `c;d`;",
			["SELECT ';' AS a;", 'SELECT [x;y];', 'SELECT "a;b", `c;d`;']],
		['doubled quotes and brackets stay inside', "SELECT 'it''s;'; SELECT [a]];b]; SELECT \"q\"\";\"",
			["SELECT 'it''s;';", 'SELECT [a]];b];', 'SELECT "q"";"']],
		['nested block comments hide both semicolons', '/* a /* b; */ c; */ SELECT 1;', ['/* a /* b; */ c; */ SELECT 1;']],
		['line comment to the line end', 'SELECT 1; -- done; really\nSELECT 2', ['SELECT 1;', '-- done; really\nSELECT 2']],
		['trailing comment is a statement of its own', 'SELECT 1; -- done', ['SELECT 1;', '-- done']],
		['lone semicolon is a statement', 'SELECT 1;;', ['SELECT 1;', ';']],
		['unterminated string runs to the end', "SELECT 'abc; SELECT 2;", ["SELECT 'abc; SELECT 2;"]],
		['unterminated comment runs to the end', 'SELECT 1; /* x; y', ['SELECT 1;', '/* x; y']],
		['line comment at the very end', 'SELECT 1 --;', ['SELECT 1 --;']],
		['backslash is no escape', "SELECT 'a\\'; SELECT 2;", ["SELECT 'a\\';", 'SELECT 2;']],
		['dollar quotes mean nothing outside PostgreSQL', 'DO $$ BEGIN DELETE FROM t; END $$;', ['DO $$ BEGIN DELETE FROM t;', 'END $$;']],
		['GO lines mean nothing', 'SELECT 1\nGO\nSELECT 2', ['SELECT 1\nGO\nSELECT 2']],
	])('%s', (_name, sql, expected) => {
		expect(texts(sql)).toEqual(expected);
	});

	test.each<[string, string, string[]]>([
		['$$ body keeps its semicolons', 'DO $$ BEGIN DELETE FROM t; UPDATE u SET a = 1; END $$; SELECT 1;',
			['DO $$ BEGIN DELETE FROM t; UPDATE u SET a = 1; END $$;', 'SELECT 1;']],
		['$tag$ closes only at the same tag', "CREATE FUNCTION f() RETURNS int AS $body$ SELECT $$;$$; SELECT ';' $body$ LANGUAGE sql; SELECT 2;",
			["CREATE FUNCTION f() RETURNS int AS $body$ SELECT $$;$$; SELECT ';' $body$ LANGUAGE sql;", 'SELECT 2;']],
		['a $ right after an identifier opens nothing', 'SELECT a$b$ FROM t; SELECT 2;', ['SELECT a$b$ FROM t;', 'SELECT 2;']],
		['positional parameters are not tags', 'SELECT $1; SELECT $2;', ['SELECT $1;', 'SELECT $2;']],
		['unterminated dollar body runs to the end', 'DO $x$ BEGIN; END; SELECT 1;', ['DO $x$ BEGIN; END; SELECT 1;']],
		['dollar signs inside a string or comment open nothing', "SELECT '$$'; -- $$\nSELECT 2;", ["SELECT '$$';", '-- $$\nSELECT 2;']],
	])('postgres: %s', (_name, sql, expected) => {
		expect(texts(sql, 'postgres')).toEqual(expected);
	});

	test.each<[DbKind, string, string, string[]]>([
		['mysql', 'words with letters beyond ASCII', 'CREATE PROCEDURE prüfe_ß()\nBEGIN\n  SELECT größe FROM maße; END;\nSELECT 1;',
			['CREATE PROCEDURE prüfe_ß()\nBEGIN\n  SELECT größe FROM maße; END;', 'SELECT 1;']],
		['sqlserver', 'a module named with letters beyond ASCII', 'CREATE PROCEDURE dbo.prüfe AS\nSELECT 1;\nSELECT 2;\nGO\nSELECT é;',
			['CREATE PROCEDURE dbo.prüfe AS\nSELECT 1;\nSELECT 2;\nGO', 'SELECT é;']],
		['postgres', 'BEGIN ATOMIC after a name beyond ASCII', 'CREATE FUNCTION größe() RETURNS int LANGUAGE sql\nBEGIN ATOMIC SELECT 1; END;\nSELECT 2;',
			['CREATE FUNCTION größe() RETURNS int LANGUAGE sql\nBEGIN ATOMIC SELECT 1; END;', 'SELECT 2;']],
		['mysql', '# comment hides a quote', "SELECT name FROM t WHERE id = 1; # who's this?\nSELECT name FROM t WHERE id = 2;\nDELETE FROM t WHERE id > 0;",
			['SELECT name FROM t WHERE id = 1;', "# who's this?\nSELECT name FROM t WHERE id = 2;", 'DELETE FROM t WHERE id > 0;']],
		['mysql', 'backslash escapes a quote', "SELECT 'O\\'Brien' AS n;\nDELETE FROM t;", ["SELECT 'O\\'Brien' AS n;", 'DELETE FROM t;']],
		['mysql', 'backslash escapes in double quotes', 'SELECT "a\\";b";\nDELETE FROM t;', ['SELECT "a\\";b";', 'DELETE FROM t;']],
		['mysql', 'escaped backslash closes the string', "SELECT 'a\\\\'; DELETE FROM t;", ["SELECT 'a\\\\';", 'DELETE FROM t;']],
		['mysql', 'no escape in backticks', 'SELECT `a\\`; DELETE FROM t;', ['SELECT `a\\`;', 'DELETE FROM t;']],
		['mysql', '1--1 is arithmetic, not a comment', 'SELECT 1--1;\nDELETE FROM t;', ['SELECT 1--1;', 'DELETE FROM t;']],
		['mysql', '-- with a space is a comment', 'SELECT 1 -- x;\nFROM dual;', ['SELECT 1 -- x;\nFROM dual;']],
		['mysql', 'block comments do not nest', '/* a /* b */ SELECT 1; DELETE FROM t;', ['/* a /* b */ SELECT 1;', 'DELETE FROM t;']],
		['mysql', 'procedure body with nested blocks', 'CREATE PROCEDURE p()\nBEGIN\n  DECLARE n INT DEFAULT 0;\n  IF n > 0 THEN\n    DELETE FROM orders;\n  ELSE\n    BEGIN SELECT 1; END;\n  END IF;\n  lbl: WHILE n < 3 DO SET n = n + 1; END WHILE lbl;\n  REPEAT SET n = n - 1; UNTIL n = 0 END REPEAT;\n  LOOP LEAVE; END LOOP;\n  CASE n WHEN 0 THEN SELECT 0; ELSE SELECT 1; END CASE;\n  SELECT IF(n > 0, 1, 2), REPEAT(\'x\', 2), CASE WHEN n THEN 1 END;\nEND;\nSELECT 2;',
			['CREATE PROCEDURE p()\nBEGIN\n  DECLARE n INT DEFAULT 0;\n  IF n > 0 THEN\n    DELETE FROM orders;\n  ELSE\n    BEGIN SELECT 1; END;\n  END IF;\n  lbl: WHILE n < 3 DO SET n = n + 1; END WHILE lbl;\n  REPEAT SET n = n - 1; UNTIL n = 0 END REPEAT;\n  LOOP LEAVE; END LOOP;\n  CASE n WHEN 0 THEN SELECT 0; ELSE SELECT 1; END CASE;\n  SELECT IF(n > 0, 1, 2), REPEAT(\'x\', 2), CASE WHEN n THEN 1 END;\nEND;', 'SELECT 2;']],
		['mysql', 'definer, trigger, IF body', "CREATE DEFINER=`root`@`%` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW IF NEW.a < 0 THEN SET NEW.a = 0; END IF;\nSELECT 1;",
			["CREATE DEFINER=`root`@`%` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW IF NEW.a < 0 THEN SET NEW.a = 0; END IF;", 'SELECT 1;']],
		['mysql', 'function and event', 'CREATE OR REPLACE FUNCTION f(x INT) RETURNS INT DETERMINISTIC BEGIN RETURN x; END;\nCREATE EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN DELETE FROM log; END;\nSELECT 1;',
			['CREATE OR REPLACE FUNCTION f(x INT) RETURNS INT DETERMINISTIC BEGIN RETURN x; END;', 'CREATE EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN DELETE FROM log; END;', 'SELECT 1;']],
		['mysql', 'single-statement body', 'CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1;\nSELECT 1;',
			['CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1;', 'SELECT 1;']],
		['mysql', 'IF EXISTS and a table named event are no blocks', 'DROP TABLE IF EXISTS t; CREATE TABLE event (id INT); SELECT 1;',
			['DROP TABLE IF EXISTS t;', 'CREATE TABLE event (id INT);', 'SELECT 1;']],
		['mysql', 'BEGIN outside a routine is a transaction', 'BEGIN; UPDATE t SET a = 1; COMMIT;', ['BEGIN;', 'UPDATE t SET a = 1;', 'COMMIT;']],
		['mysql', 'DELIMITER lines are not understood', 'DELIMITER //\nSELECT 1//\nDELIMITER ;', ['DELIMITER //\nSELECT 1//\nDELIMITER ;']],
		['postgres', "E'' strings take backslash escapes", "SELECT E'it\\'s'; DELETE FROM t;", ["SELECT E'it\\'s';", 'DELETE FROM t;']],
		['postgres', 'plain strings take none', "SELECT 'a\\'; DELETE FROM t;", ["SELECT 'a\\';", 'DELETE FROM t;']],
		['postgres', 'an identifier ending in e is no prefix', "SELECT name'x'; SELECT 'a\\'; SELECT 2;", ["SELECT name'x';", "SELECT 'a\\';", 'SELECT 2;']],
		['postgres', 'BEGIN ATOMIC body with CASE', 'CREATE FUNCTION f(a int) RETURNS int LANGUAGE sql BEGIN ATOMIC\n  INSERT INTO log VALUES (a);\n  SELECT CASE WHEN a > 0 THEN 1 ELSE 0 END;\nEND;\nSELECT 1;',
			['CREATE FUNCTION f(a int) RETURNS int LANGUAGE sql BEGIN ATOMIC\n  INSERT INTO log VALUES (a);\n  SELECT CASE WHEN a > 0 THEN 1 ELSE 0 END;\nEND;', 'SELECT 1;']],
		['postgres', 'BEGIN and END transactions', 'BEGIN; UPDATE t SET a = 1; END;', ['BEGIN;', 'UPDATE t SET a = 1;', 'END;']],
		['sqlserver', 'GO line ends a statement', 'SELECT 1\nGO\nDROP DATABASE x\ngo 2 -- twice\nSELECT 3',
			['SELECT 1\nGO', 'DROP DATABASE x\ngo 2 -- twice', 'SELECT 3']],
		['sqlserver', 'GO inside strings, comments or other words is none', "SELECT 'a\nGO\n' /*\nGO\n*/\nGOTO x\n  GO;\nSELECT 2",
			["SELECT 'a\nGO\n' /*\nGO\n*/\nGOTO x\n  GO;", 'SELECT 2']],
		['sqlserver', 'a GO line after a semicolon ends nothing', 'SELECT 1;\nGO\nSELECT 2;', ['SELECT 1;', 'SELECT 2;']],
		['sqlserver', 'procedure is one statement up to GO', 'CREATE PROCEDURE dbo.p AS\nSET NOCOUNT ON;\nDELETE FROM t;\nGO\nEXEC dbo.p;',
			['CREATE PROCEDURE dbo.p AS\nSET NOCOUNT ON;\nDELETE FROM t;\nGO', 'EXEC dbo.p;']],
		['sqlserver', 'CREATE OR ALTER, ALTER, views, triggers, functions', 'CREATE OR ALTER VIEW v AS SELECT 1 a;\nGO\nALTER TRIGGER tr ON t AFTER INSERT AS SELECT 1; SELECT 2;\nGO\n-- header\ncreate function f() returns int as begin return 1; end',
			['CREATE OR ALTER VIEW v AS SELECT 1 a;\nGO', 'ALTER TRIGGER tr ON t AFTER INSERT AS SELECT 1; SELECT 2;\nGO', '-- header\ncreate function f() returns int as begin return 1; end']],
		['sqlserver', 'a definition that is not first in its batch splits', 'SELECT 1; CREATE PROC p AS SELECT 1; SELECT 2;',
			['SELECT 1;', 'CREATE PROC p AS SELECT 1;', 'SELECT 2;']],
		['sqlserver', 'ALTER TABLE is no module', 'ALTER TABLE t ADD a int; SELECT 1;', ['ALTER TABLE t ADD a int;', 'SELECT 1;']],
		['sqlite', 'trigger body with CASE', 'CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n  UPDATE c SET n = CASE WHEN n IS NULL THEN 1 ELSE n + 1 END;\n  DELETE FROM q;\nEND;\nSELECT 1;',
			['CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n  UPDATE c SET n = CASE WHEN n IS NULL THEN 1 ELSE n + 1 END;\n  DELETE FROM q;\nEND;', 'SELECT 1;']],
		['sqlite', 'temporary trigger', 'CREATE TEMP TRIGGER IF NOT EXISTS tr BEFORE DELETE ON t BEGIN SELECT 1; END; SELECT 2;',
			['CREATE TEMP TRIGGER IF NOT EXISTS tr BEFORE DELETE ON t BEGIN SELECT 1; END;', 'SELECT 2;']],
		['sqlite', 'BEGIN and END transactions', 'BEGIN; DELETE FROM t; END;', ['BEGIN;', 'DELETE FROM t;', 'END;']],
		['sqlite', 'block comments do not nest', '/* a /* b */ SELECT 1; SELECT 2;', ['/* a /* b */ SELECT 1;', 'SELECT 2;']],
	])('%s: %s', (kind, _name, sql, expected) => {
		expect(texts(sql, kind)).toEqual(expected);
	});

	test('offsets are UTF-16 code units of the trimmed statement', () => {
		expect(splitStatements('  😀;\n SELECT 2 ')).toEqual([
			{ start: 2, end: 5, text: '😀;' },
			{ start: 7, end: 15, text: 'SELECT 2' },
		]);
	});
});

describe('statementAtOffset', () => {
	test.each<[string, string, number, string | null]>([
		['no statement', '  \n ', 1, null],
		['caret right behind a semicolon keeps that statement', 'SELECT 1;SELECT 2;', 9, 'SELECT 1;'],
		['caret inside the second statement', 'SELECT 1;SELECT 2;', 12, 'SELECT 2;'],
		['caret on the empty line between runs the next one', 'SELECT 1;\n\nSELECT 2;', 10, 'SELECT 2;'],
		['caret after the last statement runs the last one', 'SELECT 1;\n\nSELECT 2;\n\n', 21, 'SELECT 2;'],
		['caret before the first statement', '\n\n  SELECT 1;', 0, 'SELECT 1;'],
	])('%s', (_name, sql, offset, expected) => {
		expect(statementAtOffset(sql, offset)).toBe(expected);
	});

	test('inside a PostgreSQL dollar body the whole DO block is chosen', () => {
		const sql = 'SELECT 0;\nDO $$\nBEGIN\n  DELETE FROM t WHERE id = 1;\n  INSERT INTO log VALUES (1);\nEND\n$$;\nSELECT 9;';
		const caret = sql.indexOf('DELETE') + 3;
		expect(statementAtOffset(sql, caret, 'postgres')).toBe('DO $$\nBEGIN\n  DELETE FROM t WHERE id = 1;\n  INSERT INTO log VALUES (1);\nEND\n$$;');
		expect(statementAtOffset(sql, caret, 'sqlite')).toBe('DO $$\nBEGIN\n  DELETE FROM t WHERE id = 1;');
	});
});

describe('statementsToRun', () => {
	test.each<[string, string[]]>([
		['', []],
		['SELECT 1;;', ['SELECT 1;']],
		['SELECT 1; -- done', ['SELECT 1;', '-- done']],
		[' ; ;\n;', []],
		['SELECT 1; SELECT 2', ['SELECT 1;', 'SELECT 2']],
	])('%j', (sql, expected) => {
		expect(statementsToRun(sql)).toEqual(expected);
	});
});

describe('statement at the caret per dialect', () => {
	// [kind, text, a piece of the text the caret stands in, the statement that runs]
	test.each<[DbKind, string, string, string]>([
		['mysql', "SELECT name FROM t WHERE id = 1; # who's this?\nSELECT name FROM t WHERE id = 2;\nDELETE FROM t WHERE id > 0;",
			'id = 2', "# who's this?\nSELECT name FROM t WHERE id = 2;"],
		['mysql', 'CREATE PROCEDURE p()\nBEGIN\n  DELETE FROM orders;\n  SELECT 1;\nEND;',
			'DELETE', 'CREATE PROCEDURE p()\nBEGIN\n  DELETE FROM orders;\n  SELECT 1;\nEND;'],
		['sqlserver', 'CREATE TABLE t (a int)\nINSERT t VALUES (1)\nGO\nDROP DATABASE shop\nGO',
			'INSERT', 'CREATE TABLE t (a int)\nINSERT t VALUES (1)\nGO'],
		['sqlserver', 'CREATE PROCEDURE dbo.p AS\nSET NOCOUNT ON;\nDELETE FROM t;\nGO',
			'CREATE', 'CREATE PROCEDURE dbo.p AS\nSET NOCOUNT ON;\nDELETE FROM t;\nGO'],
		['sqlite', 'CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n  DELETE FROM q;\nEND;\nSELECT 1;',
			'END', 'CREATE TRIGGER tr AFTER INSERT ON t BEGIN\n  DELETE FROM q;\nEND;'],
		['postgres', "SELECT E'it\\'s';\nDELETE FROM t;", 'it', "SELECT E'it\\'s';"],
	])('%s: %j', (kind, sql, piece, expected) => {
		expect(statementAtOffset(sql, sql.indexOf(piece) + 1, kind)).toBe(expected);
	});
});

describe('statementsToRun over whole scripts', () => {
	test('a T-SQL install script with GO and procedures', () => {
		const script = [
			'IF DB_ID(N\'shop\') IS NOT NULL DROP DATABASE shop',
			'GO',
			'CREATE DATABASE shop',
			'GO',
			'USE shop',
			'GO',
			'CREATE TABLE dbo.orders (id int PRIMARY KEY, note nvarchar(40) DEFAULT N\'it\'\'s; new\')',
			'INSERT dbo.orders (id) VALUES (1), (2)',
			'GO',
			'/* the procedure',
			'GO',
			'*/',
			'CREATE OR ALTER PROCEDURE dbo.purge @before int AS',
			'BEGIN',
			'  SET NOCOUNT ON;',
			'  DELETE FROM dbo.orders WHERE id < @before;',
			'END',
			'GO',
			'EXEC dbo.purge 2;',
			'SELECT COUNT(*) FROM [dbo].[orders;]',
			'GO 2',
		].join('\n');
		expect(statementsToRun(script, 'sqlserver')).toEqual([
			'IF DB_ID(N\'shop\') IS NOT NULL DROP DATABASE shop\nGO',
			'CREATE DATABASE shop\nGO',
			'USE shop\nGO',
			'CREATE TABLE dbo.orders (id int PRIMARY KEY, note nvarchar(40) DEFAULT N\'it\'\'s; new\')\nINSERT dbo.orders (id) VALUES (1), (2)\nGO',
			'/* the procedure\nGO\n*/\nCREATE OR ALTER PROCEDURE dbo.purge @before int AS\nBEGIN\n  SET NOCOUNT ON;\n  DELETE FROM dbo.orders WHERE id < @before;\nEND\nGO',
			'EXEC dbo.purge 2;',
			'SELECT COUNT(*) FROM [dbo].[orders;]\nGO 2',
		]);
	});

	test('a MySQL install script with procedures and triggers', () => {
		const script = [
			'-- sample schema',
			'SET NAMES utf8mb4;',
			'DROP TABLE IF EXISTS film;',
			'CREATE TABLE film (id INT, title VARCHAR(50) DEFAULT \'it\\\'s; new\', n INT); # the films',
			'INSERT INTO film VALUES (1, "A \\"quoted; title\\"", 1--1);',
			'CREATE DEFINER=CURRENT_USER PROCEDURE film_in_stock(IN p_film_id INT, OUT p_count INT)',
			'READS SQL DATA',
			'BEGIN',
			'  DECLARE done INT DEFAULT FALSE;',
			'  IF p_film_id IS NULL THEN',
			'    SET p_count = 0;',
			'  ELSEIF p_film_id < 0 THEN',
			'    SET p_count = -1;',
			'  ELSE',
			'    SELECT COUNT(*) INTO p_count FROM film WHERE id = p_film_id;',
			'  END IF;',
			'END;',
			'CREATE TRIGGER film_ai AFTER INSERT ON film FOR EACH ROW BEGIN',
			'  INSERT INTO film_text (id, title) VALUES (new.id, new.title);',
			'END;',
			'/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;',
		].join('\n');
		expect(statementsToRun(script, 'mysql')).toEqual([
			'-- sample schema\nSET NAMES utf8mb4;',
			'DROP TABLE IF EXISTS film;',
			'CREATE TABLE film (id INT, title VARCHAR(50) DEFAULT \'it\\\'s; new\', n INT);',
			'# the films\nINSERT INTO film VALUES (1, "A \\"quoted; title\\"", 1--1);',
			script.slice(script.indexOf('CREATE DEFINER'), script.indexOf('CREATE TRIGGER') - 1),
			script.slice(script.indexOf('CREATE TRIGGER'), script.indexOf('/*!') - 1),
			'/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;',
		]);
	});

	test('a SQLite script with triggers', () => {
		const script = [
			'PRAGMA foreign_keys = ON;',
			'CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, note TEXT DEFAULT \'a;b\');',
			'CREATE TRIGGER IF NOT EXISTS t_count AFTER INSERT ON t',
			'WHEN new.n IS NOT NULL',
			'BEGIN',
			'  UPDATE t SET note = CASE WHEN new.n > 0 THEN \'pos\' ELSE \'neg\' END WHERE id = new.id;',
			'  SELECT RAISE(ABORT, \'no; way\') WHERE new.n = 99;',
			'END;',
			'INSERT INTO t (n) VALUES (1);',
		].join('\n');
		expect(statementsToRun(script, 'sqlite')).toEqual([
			'PRAGMA foreign_keys = ON;',
			'CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER, note TEXT DEFAULT \'a;b\');',
			script.slice(script.indexOf('CREATE TRIGGER'), script.indexOf('INSERT INTO t (n)') - 1),
			'INSERT INTO t (n) VALUES (1);',
		]);
	});

	test('a PostgreSQL script with $$, E\'\' and BEGIN ATOMIC', () => {
		const script = [
			'CREATE TABLE t (id int, note text);',
			'INSERT INTO t VALUES (1, E\'it\\\'s; new\'), (2, \'plain\\\');',
			'CREATE FUNCTION bump() RETURNS trigger LANGUAGE plpgsql AS $fn$',
			'BEGIN',
			'  NEW.note := NEW.note || \';\';',
			'  RETURN NEW;',
			'END;',
			'$fn$;',
			'CREATE FUNCTION add(a int, b int) RETURNS int LANGUAGE sql',
			'BEGIN ATOMIC',
			'  SELECT CASE WHEN a IS NULL THEN b ELSE a + b END;',
			'END;',
			'DO $$ BEGIN DELETE FROM t WHERE id = 2; END $$;',
		].join('\n');
		expect(statementsToRun(script, 'postgres')).toEqual([
			'CREATE TABLE t (id int, note text);',
			'INSERT INTO t VALUES (1, E\'it\\\'s; new\'), (2, \'plain\\\');',
			script.slice(script.indexOf('CREATE FUNCTION bump'), script.indexOf('CREATE FUNCTION add') - 1),
			script.slice(script.indexOf('CREATE FUNCTION add'), script.indexOf('DO $$') - 1),
			'DO $$ BEGIN DELETE FROM t WHERE id = 2; END $$;',
		]);
	});
});

describe('a PostgreSQL script run a statement at a time', () => {
	test('dollar-quoted bodies, quoted names and comments keep their semicolons', () => {
		const script = [
			'CREATE FUNCTION add_one(i int) RETURNS int AS $body$ BEGIN RETURN i + 1; END; $body$ LANGUAGE plpgsql;',
			'SELECT add_one(1) AS "a;b", E\'it\\\'s; new\' AS note; -- a comment; with a semicolon',
			'DO $$ BEGIN PERFORM 1; END $$;',
		].join('\n');
		expect(statementsToRun(script, 'postgres')).toEqual([
			'CREATE FUNCTION add_one(i int) RETURNS int AS $body$ BEGIN RETURN i + 1; END; $body$ LANGUAGE plpgsql;',
			'SELECT add_one(1) AS "a;b", E\'it\\\'s; new\' AS note;',
			'-- a comment; with a semicolon\nDO $$ BEGIN PERFORM 1; END $$;',
		]);
	});
});

describe('the failure of a statement of a script', () => {
	test.each([
		[0, 3, 'Statement 1 of 3 failed: boom'],
		[1, 3, 'Statement 2 of 3 failed (statement 1 ran before it): boom'],
		[4, 5, 'Statement 5 of 5 failed (statements 1 to 4 ran before it): boom'],
	])('statement %i of %i', (index, count, text) => {
		expect(scriptFailureText(index, count, 'boom')).toBe(text);
	});
});
