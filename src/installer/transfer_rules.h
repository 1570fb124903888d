// All of the transfer's pure rules in one include. New code includes the header of the rule it uses:
// resume_record.h, response_head.h, progress.h or redirects.h.
#pragma once

#include "installer/progress.h"
#include "installer/redirects.h"
#include "installer/response_head.h"
#include "installer/resume_record.h"
