// The SQL Server stand-in's child process, shared with the SQL Server tests.
#include "tests/integration/sqlserver/standin.cpp"
