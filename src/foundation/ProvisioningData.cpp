/*
 * The defaulted constructor leaves the texts empty and personalBook true.
 */
#include "foundation/ProvisioningData.h"

ProvisioningData::ProvisioningData() = default;
