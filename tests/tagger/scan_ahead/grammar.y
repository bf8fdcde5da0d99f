%token NUMBER
%%
expr : NUMBER { $$ = $1; } ;
%%
int yyhelper(void) { return 0; }
