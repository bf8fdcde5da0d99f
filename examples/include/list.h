/* list.h: an intrusive doubly linked list */
#ifndef LIST_H
#define LIST_H

/* An empty list's head links to itself, so list_for_each stops at once. */
#define LIST_INIT(head) { &(head), &(head) }
/* The step reads pos->next after the body, so the body must not free pos. */
#define list_for_each(pos, head) \
    for ((pos) = (head)->next; (pos) != (head); (pos) = (pos)->next)

struct list_node {
    struct list_node *next;
    struct list_node *prev;
};

typedef struct list_node list_t;

enum list_flags {
    LIST_SORTED = 1,
    LIST_UNIQUE = 2,
    LIST_FROZEN = 4
};

extern void list_append(list_t *head, list_t *node);
extern void list_remove(list_t *node);

#endif
