int unterminated = 0; /* never closed
