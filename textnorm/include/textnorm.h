/* The text normalisation engine's C interface.
 *
 * Every text argument is a NUL-terminated UTF-8 string; NULL or text that is not valid UTF-8 gives NULL (and
 * changes no rule). Every returned string is newly allocated and belongs to the caller, who releases it with
 * textnorm_free_string; an empty result is an empty string, never NULL. Flags are on when nonzero. Every function
 * may be called from any thread, and none lets an exception escape. */
#ifndef TEXTNORM_H
#define TEXTNORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Spoken to written: the whole text read as one expression. */
char *textnorm_normalize(const char *text);

/* Spoken to written: a sentence searched for spans of up to 16 tokens. */
char *textnorm_normalize_sentence(const char *text);

/* As textnorm_normalize_sentence, with numbers read as digit groups when `aviation` is on, spans of up to
 * `max_span` tokens (0 means 16, more than 64 means 64), and a lone "second" kept a word when
 * `no_second_ordinal` is on. */
char *textnorm_normalize_sentence_with_options(const char *text, int32_t aviation, uint32_t max_span,
                                               int32_t no_second_ordinal);

/* Written to spoken, English: the whole text read as one expression ("3" -> "three", "Dr." -> "doctor"). */
char *textnorm_tn_normalize(const char *text);

/* Written to spoken, English: a sentence searched for spans of up to 16 tokens. */
char *textnorm_tn_normalize_sentence(const char *text);

/* Written to spoken through the weighted grammars of one language: `lang` is exactly "en", "zh", "ja", "fr",
 * "es", "de" or "hi". NULL for any other code, and for a language whose grammars are not installed (they are read
 * from $TEXTNORM_GRAMMARS, else the installation's share/textnorm/grammars). A text the grammars cannot tag comes
 * back unchanged. */
char *textnorm_tn_fst(const char *text, const char *lang);

/* User rules: a spoken phrase (stored lower-cased) and the written text that replaces it. Adding a phrase that
 * exists replaces its written text in place. */
void textnorm_add_rule(const char *spoken, const char *written);
/* 1 when a rule was removed, else 0. */
int32_t textnorm_remove_rule(const char *spoken);
void textnorm_clear_rules(void);
uint32_t textnorm_rule_count(void);

/* Releases a string returned above; NULL is ignored. */
void textnorm_free_string(char *p);

/* The constant "0.3.0"; never released. */
const char *textnorm_version(void);

#ifdef __cplusplus
}
#endif

#endif /* TEXTNORM_H */
