// Modules and the text filters, word generators and migrators they provide.
#include "config/kdbconfig.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdbconfigkinds.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocalsession.h"
#include "local/kdbmodule.h"
#include "local/kdbstatementframe.h"

namespace kdb {

namespace {

// The module a provider names must exist and be a library of the provider's type.
void CheckProviderModule(TKDBConfig& config, const std::string& module_name, TKDBModuleType type) {
  // The provider's module is loaded and validated on each create or alter of the provider, so a
  // word generator naming a migrator module fails with "The module is not a word generator
  // module".
  CheckModuleLibrary(*config.Modules().Find(module_name, true), type);
}

// Only ckMigrator selects migrators; every other kind selects word generators, so modules and text
// filters must be handled before reaching here.
TKDBConfigObjects& ProvidersOf(TKDBConfig& config, TKDBConfigObjectKind kind) {
  if (kind == ckMigrator) return config.Migrators();
  return config.WordGenerators();
}

TKDBModuleType TypeOf(TKDBConfigObjectKind kind) { return kind == ckMigrator ? mtMigrator : mtWordGenerator; }

}  // namespace

// Providers are searched text filters first, then word generators, then migrators; the first one
// naming the module is the one named in the error.
void CheckModuleNotReferenced(TKDBConfig& config, const TKDBModule& module, const std::string& operation) {
  const auto check = [&](const TKDBConfigObject& provider, const std::string& module_name) {
    if (SameText(module_name, module.Name())) {
      RaiseError(emReferenced, {module.KindName(), module.Name(), operation, provider.KindName(), provider.Name()});
    }
  };
  for (int32_t i = 0; i < config.TextFilters().Count(); ++i) {
    check(config.TextFilters().At(i), config.TextFilters().At(i).ModuleName());
  }
  for (int32_t i = 0; i < config.WordGenerators().Count(); ++i) {
    check(config.WordGenerators().At(i), config.WordGenerators().At(i).ModuleName());
  }
  for (int32_t i = 0; i < config.Migrators().Count(); ++i) {
    check(config.Migrators().At(i), config.Migrators().At(i).ModuleName());
  }
}

// The module is built outside the collection and added only after its library passes, so a failing
// check leaves the module list unchanged.
void CreateModule(TKDBLocalSessionManager& session, const TKDBModuleParams& params) {
  session.CheckConfigurationStatement("CREATE MODULE " + params.name);
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBModules& modules = config.Modules();
  std::unique_ptr<TKDBConfigObject> created = modules.CreateMember();
  auto& module = static_cast<TKDBModule&>(*created);
  module.SetName(params.name);
  update.Start(ObjectStatusTexts(kCreateWords, module.KindName(), params.name));
  // Optional parameters override only when given.
  if (params.description) module.SetDescription(*params.description);
  if (params.file_path) module.SetFilePath(*params.file_path);
  CheckModuleLibrary(module);
  // The new module takes the lowest number no existing module uses, so a dropped module's number
  // can be used again.
  module.SetModuleNumber(
      LowestFreeNumber(modules.Count(), [&](int32_t i) { return modules.At(i).ModuleNumber(); }));
  modules.Add(std::move(created));
  update.Commit();
}

void AlterModule(TKDBLocalSessionManager& session, const TKDBModuleParams& params) {
  session.CheckConfigurationStatement("ALTER MODULE " + params.name);
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  // Unlike create, the changes below are made on the stored module itself, and Commit is reached
  // only when its library check passes.
  TKDBModule& module = *config.Modules().Find(params.name, true);
  update.Start(ObjectStatusTexts(kAlterWords, module.KindName(), module.Name()));
  module.CheckNotSystem();
  if (params.description) module.SetDescription(*params.description);
  if (params.file_path) module.SetFilePath(*params.file_path);
  // The library is checked for any valid type here, not for the type of the providers that name
  // the module.
  CheckModuleLibrary(module);
  update.Commit();
}

void CreateTextFilter(TKDBLocalSessionManager& session, const TKDBTextFilterParams& params) {
  session.CheckConfigurationStatement("CREATE TEXT FILTER " + params.name);
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBTextFilters& filters = config.TextFilters();
  std::unique_ptr<TKDBConfigObject> created = filters.CreateMember();
  auto& filter = static_cast<TKDBTextFilter&>(*created);
  filter.SetName(params.name);
  update.Start(ObjectStatusTexts(kCreateWords, filter.KindName(), params.name));
  if (params.description) filter.SetDescription(*params.description);
  if (params.filter_type) filter.SetFilterType(*params.filter_type);
  if (params.module_name) filter.SetModuleName(*params.module_name);
  // The filter is checked against its module as it stands after the changes, so the module must be
  // a text filter library.
  CheckProviderModule(config, filter.ModuleName(), mtTextFilter);
  filters.Add(std::move(created));
  update.Commit();
}

void AlterTextFilter(TKDBLocalSessionManager& session, const TKDBTextFilterParams& params) {
  session.CheckConfigurationStatement("ALTER TEXT FILTER " + params.name);
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBTextFilter& filter = *config.TextFilters().Find(params.name, true);
  update.Start(ObjectStatusTexts(kAlterWords, filter.KindName(), filter.Name()));
  filter.CheckNotSystem();
  if (params.description) filter.SetDescription(*params.description);
  if (params.filter_type) filter.SetFilterType(*params.filter_type);
  if (params.module_name) filter.SetModuleName(*params.module_name);
  // The module is checked again on every alter, even when only the description changed.
  CheckProviderModule(config, filter.ModuleName(), mtTextFilter);
  update.Commit();
}

void CreateModuleObject(TKDBLocalSessionManager& session, const TKDBModuleObjectParams& params) {
  const std::string kind_word = ConfigObjectKindName(params.kind);
  // The kind's name, upper-cased, forms the statement text the rights check sees.
  session.CheckConfigurationStatement("CREATE " + UpperText(kind_word) + " " + params.name);
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  TKDBConfigObjects& providers = ProvidersOf(config, params.kind);
  std::unique_ptr<TKDBConfigObject> created = providers.CreateMember();
  auto& provider = static_cast<TKDBModuleObject&>(*created);
  provider.SetName(params.name);
  update.Start(ObjectStatusTexts(kCreateWords, provider.KindName(), params.name));
  if (params.description) provider.SetDescription(*params.description);
  if (params.module_name) provider.SetModuleName(*params.module_name);
  CheckProviderModule(config, provider.ModuleName(), TypeOf(params.kind));
  providers.Add(std::move(created));
  update.Commit();
}

void AlterModuleObject(TKDBLocalSessionManager& session, const TKDBModuleObjectParams& params) {
  const std::string kind_word = ConfigObjectKindName(params.kind);
  session.CheckConfigurationStatement("ALTER " + UpperText(kind_word) + " " + params.name);
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  auto& provider = static_cast<TKDBModuleObject&>(*ProvidersOf(config, params.kind).FindByName(params.name, true));
  update.Start(ObjectStatusTexts(kAlterWords, provider.KindName(), provider.Name()));
  provider.CheckNotSystem();
  if (params.description) provider.SetDescription(*params.description);
  if (params.module_name) provider.SetModuleName(*params.module_name);
  // The provider's module must be a library of the provider's own kind, migrator or word
  // generator.
  CheckProviderModule(config, provider.ModuleName(), TypeOf(params.kind));
  update.Commit();
}

void DropModuleFamily(TKDBLocalSessionManager& session, TKDBConfigObjectKind kind, const std::string& name) {
  TKDBConfigUpdate update(session);
  TKDBConfig& config = *session.Config();
  // Modules and text filters have their own collections; any other kind goes through ProvidersOf.
  TKDBConfigObjects& collection = kind == ckModule       ? static_cast<TKDBConfigObjects&>(config.Modules())
                                  : kind == ckTextFilter ? static_cast<TKDBConfigObjects&>(config.TextFilters())
                                                         : ProvidersOf(config, kind);
  TKDBConfigObject& object = *collection.FindByName(name, true);
  update.Start(ObjectStatusTexts(kDropWords, object.KindName(), object.Name()));
  object.CheckNotSystem();
  // Dropping a module is refused while a text filter, word generator or migrator names it, before
  // the general reference check.
  if (kind == ckModule) CheckModuleNotReferenced(config, static_cast<TKDBModule&>(object), "dropped");
  object.CheckNotReferenced("dropped");
  // The object is deleted by its position in the collection, found through its name above.
  collection.DeleteAt(object.Position());
  update.Commit();
}

}  // namespace kdb
