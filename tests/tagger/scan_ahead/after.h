/* Declares two int variables and a function whose point_t must already be defined. */
int api_open;
extern int width;
int origin_user(point_t p);
