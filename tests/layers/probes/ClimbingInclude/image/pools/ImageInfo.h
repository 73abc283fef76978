#pragma once
// Found beside its includer.
