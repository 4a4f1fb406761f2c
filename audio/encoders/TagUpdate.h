#pragma once

#include <string>

class TAuFileOut;

// Rewrites the tags of a file that a writer of Writer's kind finished, from Writer's tag
// property (as filled for that file): the album's gain added at the end of a batch, a cover
// that came late. The audio stays as it is; see UpdateMP3Tags, UpdateWaveTags, UpdateFLACTags,
// UpdateOggTags, UpdateAPETags and UpdateWMATags for each format. Raises EAuException with the
// reason, for a writer of no file format too. Blocking, any thread but the writer's worker
// while it runs.
void UpdateFileTags(TAuFileOut& Writer, const std::string& FileName);
