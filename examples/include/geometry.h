/* geometry.h: points, rectangles and the operations on them */
#ifndef GEOMETRY_H
#define GEOMETRY_H

#define GEOM_EPSILON 1e-9   /* comparisons closer than this are equal */
#define SQUARE(x) ((x) * (x))
#define PATH_SEP "\\"

struct point {
    double x;
    double y;
};

typedef struct rect {
    struct point corner;
    double width, height;
} rect_t;

enum shape_kind { SHAPE_POINT, SHAPE_RECT, SHAPE_CIRCLE };

typedef double (*area_fn)(const void *shape);

extern int geometry_version;
extern double rect_area(const rect_t *r);
extern int rect_contains(const rect_t *r, struct point p);

#endif
