/* config.h: build-time settings */
#ifndef CONFIG_H
#define CONFIG_H

#define CONFIG_VERSION "1.4.2"
#define CONFIG_MAX_PATH 4096
#define CONFIG_PATTERN "[a-z]*.conf"   /* files read at start-up */
/* $HOME stays literal text here; C does not expand it inside a string. */
#define CONFIG_HOME "$HOME/.config"

#if defined(CONFIG_DEBUG)
#define CONFIG_TRACE(msg) trace_write(__FILE__, __LINE__, msg)
#else
/* Without CONFIG_DEBUG msg is never evaluated, so it must not carry needed side effects. */
#define CONFIG_TRACE(msg)
#endif

typedef unsigned long config_flags;

struct config_entry {
    const char *key;
    const char *value;
};

extern struct config_entry config_defaults[];
extern const char *config_lookup(const char *key);

#endif
