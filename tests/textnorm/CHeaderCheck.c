/* Compiled as C: the public header must be valid C, and its functions callable from C. */
#include "textnorm.h"

#include <string.h>

int textnorm_c_header_check(void) {
    char *written = textnorm_normalize_sentence_with_options("I have twenty one apples.", 0, 0u, 0);
    int same = written != NULL && strcmp(written, "I have 21 apples.") == 0;
    char *spoken = textnorm_tn_normalize_sentence("I have 21 apples.");
    same = same && spoken != NULL && strcmp(spoken, "I have twenty one apples.") == 0;
    /* Only the language code is looked at here: an unknown one gives no result without any grammar. */
    same = same && textnorm_tn_fst("21", "xx") == NULL;
    uint32_t rules = textnorm_rule_count();
    textnorm_free_string(spoken);
    textnorm_free_string(written);
    textnorm_free_string(NULL);
    return same && strcmp(textnorm_version(), "0.3.0") == 0 && rules == textnorm_rule_count();
}
