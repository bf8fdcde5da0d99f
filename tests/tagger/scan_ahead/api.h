/*
 * Mixes C declarations, a disabled #if 0 branch and C++ class code.
 */
#ifdef __cplusplus
extern "C" {
#endif
int api_open(const char *name);
void api_close(int handle);
#ifdef __cplusplus
}
#endif
#if 0
int hidden_in_if;
#else
int shown_in_else;
#endif
point_t origin;
class Shape : public Base { int sides; };
int Shape::area() { return 0; }
