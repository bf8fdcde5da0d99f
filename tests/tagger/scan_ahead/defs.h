#define ALPHA 1
#define BETA(x) ((x) + \
              ALPHA)
#ifndef GUARD
#define GUARD
#endif
#endif
typedef struct point { int x, y; } point_t;
enum colour { red, green = 2, blue };
extern int counter;
int width, height;
static const char *greeting = "multi\
line";
/* a comment that
   runs on */ int after_comment;
struct node *make_node(int value);
