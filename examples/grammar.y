/* A small desk calculator: numbers, variables and the four operations. */
%{
#include <stdio.h>
int yylex(void);
void yyerror(const char *);
static double memory[26];
%}
%union { double num; int slot; }
%token <num> NUMBER
%token <slot> VARIABLE
%token PRINT
%left '+' '-'
%left TIMES DIVIDE
%right UMINUS
%type <num> expr term
%start session
%%
session : /* empty */
        | session line
        ;
line : expr '\n'          { printf("%g\n", $1); }
     | VARIABLE '=' expr '\n' { memory[$1] = $3; }
     ;
expr : expr '+' term      { $$ = $1 + $3; }
     | expr '-' term      { $$ = $1 - $3; }
     | term
     ;
term : NUMBER
     | VARIABLE           { $$ = memory[$1]; }
     | '-' term %prec UMINUS { $$ = -$2; }
     ;
%%
void yyerror(const char *msg) { fprintf(stderr, "%s\n", msg); }
