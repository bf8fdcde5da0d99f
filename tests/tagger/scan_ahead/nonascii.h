/* Defines one int whose name ends in a non-ASCII letter. */
int bad_é = 1;
