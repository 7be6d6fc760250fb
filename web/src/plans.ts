// Estimated execution plans. Arrives with the plans feature; until then the
// button does nothing.

export async function showPlan(): Promise<void> { }
